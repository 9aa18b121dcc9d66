// OLD read on a second thread while the build file's commands are uncompressed: the two take
// about as long on a large binary, and neither needs the other until OLD is checked. The thread
// sums OLD's CRC-32 as well, which the check needs first.
#pragma once

#include "common/file_image.h"
#include "common/threads.h"

namespace delta {

// The early load stays quiet: a report of it would land among the lines about the build file. When
// it fails, OLD is loaded again in its turn, where the failure is reported as always.
struct EarlyOldFile {
    RunContext* context;
    const char* name;
    Thread thread;
    bool started;
    Status status;
    FileImage image;
    uint32_t crc;  // of `image`, once it is read
};

// Starts reading `name` when threads are allowed; otherwise, or when no thread can be had, OLD is
// simply loaded in its turn.
void StartEarlyOldFile(RunContext* context, EarlyOldFile* early, const char* name);

// Waits for the early load. When it read `name`, its image moves to `*image`, its CRC-32 goes to
// `*crc` and true is returned; otherwise nothing is held and both are left alone.
bool TakeEarlyOldFile(EarlyOldFile* early, const char* name, FileImage* image, uint32_t* crc);

// Waits for the early load. When it read `name`, returns its image, still held by `early`, and puts
// its CRC-32 in `*crc`; otherwise returns null.
const FileImage* PeekEarlyOldFile(EarlyOldFile* early, const char* name, uint32_t* crc);

// Waits for the early load, if any, and gives back what it read.
void ReleaseEarlyOldFile(EarlyOldFile* early);

}  // namespace delta
