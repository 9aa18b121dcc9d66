// Whole files in memory.
#pragma once

#include <cstdint>

#include "common/console.h"

// A whole file in memory: exactly its bytes, nothing appended. Null base and length 0 mean that
// nothing is loaded. The block comes from DosAllocMem and belongs to whoever holds the image.
struct FileImage {
    uint8_t* base;
    uint32_t length;
};

// Whether a failure to load is reported where it is found, or left to a later load that reports it
// in its turn (a load run ahead of time on a second thread, whose report would land among other
// lines).
enum class OnLoadFailure : uint8_t { Report, StayQuiet };

// Loads the whole file at `path`. On failure the failure has been reported (unless asked to stay
// quiet), the image is empty and the status is non-zero: the failing call's return code, or EIO
// when the file delivered fewer bytes than its size.
Status LoadFile(FileImage* image, const char* path,
                OnLoadFailure onFailure = OnLoadFailure::Report);

// Gives the image's block back and empties the image.
void FreeFile(FileImage* image);
