// Applying a build file held in memory to an OLD held in memory, with every check of a run on
// files: the header, the level, the stream, the BEFORE image, every command, and the result's
// length and CRC-32. Nothing touches the disk.
#pragma once

#include <cstdint>

#include "common/byte_count.h"

namespace delta {

// The names that reports give the two inputs of a run in memory.
constexpr char kBuildInMemory[] = "(build file in memory)";
constexpr char kOldInMemory[] = "(OLD in memory)";

struct LoadedBuild;
struct FileImage;

// Replays the loaded commands against OLD and checks the result against the AFTER image, writing
// nothing to disk: into a block of the AFTER length that `*result` then receives (null for an
// empty result), or, with `result` null, nowhere, as a check. `*crc` gets the result's CRC-32.
Status ReplayHeld(RunContext* context, LoadedBuild* build, const FileImage& old, uint8_t** result,
                  uint32_t* crc);

// A result that is OLD's bytes as they are: a block of `length` bytes holding `bytes` (report 324
// when there is none), or none for 0 bytes.
Status CopyResult(RunContext* context, const uint8_t* bytes, uint32_t length, uint8_t** copy);

struct AppliedInMemory {
    uint8_t* bytes;  // NEW, in a block of its own (null for an empty NEW)
    uint32_t length;
    bool alreadyUpToDate;  // OLD already was the AFTER image; `bytes` is a copy of it
};

// Returns 0 with NEW in `*applied`, or the status of the failure it reported, holding nothing.
Status ApplyInMemory(RunContext* context, const uint8_t* build, uint32_t buildLength,
                     const uint8_t* old, uint32_t oldLength, AppliedInMemory* applied);

}  // namespace delta
