// The command stream in memory and the place of the next byte to read. Every read of the build
// file after it is loaded goes through TakeFromBuildBuffer, so a truncated file is caught at the
// one place where bytes are taken, whatever was being read.
#pragma once

#include <cstdint>

#include "common/console.h"

struct BuildCursor {
    uint8_t* base;  // the block that holds the stream: the loaded file or the decompressed commands
    uint32_t length;
    uint32_t position;   // of the next byte to read
    uint32_t remaining;  // length - position
};

constexpr Status kBuildFileTruncated = 10062;

// Points the cursor at the start of `length` bytes at `base`.
void SetBuildCursor(BuildCursor* cursor, uint8_t* base, uint32_t length);

// Copies the next `count` bytes to `destination` and advances. When fewer remain, copies nothing,
// reports 61 and returns kBuildFileTruncated.
Status TakeFromBuildBuffer(BuildCursor* cursor, void* destination, uint32_t count);
