// The command stream in memory and the place of the next byte to read. Every read of the build
// file after it is loaded goes through TakeFromBuildBuffer, so a truncated file is caught at the
// one place where bytes are taken, whatever was being read.
#pragma once

#include <cstdint>

#include "applier/command_feed.h"
#include "common/byte_count.h"

namespace delta {

struct BuildCursor {
    uint8_t* base;  // the block that holds the stream: the loaded file or the decompressed commands
    uint32_t length;     // of the stream, or of what has been inflated of it so far (see `feed`)
    uint32_t position;   // of the next byte to read
    uint32_t remaining;  // length - position
    // While the commands are still being inflated, the feed that tells how many are whole; null
    // once the stream is complete in the block.
    CommandFeed* feed;
};

constexpr Status kBuildFileTruncated = 10062;
constexpr Status kUndecompressable = 10214;

// Points the cursor at the start of `length` bytes at `base`.
void SetBuildCursor(BuildCursor* cursor, uint8_t* base, uint32_t length);

// Copies the next `count` bytes to `destination` and advances. When fewer remain, copies nothing,
// reports 61 and returns kBuildFileTruncated. While the stream inflates it first waits for the
// bytes; where the stream turns out damaged before they come, it reports 213 and returns
// kUndecompressable, as a failed decompression of the whole stream would have.
Status TakeFromBuildBuffer(RunContext* context, BuildCursor* cursor, void* destination,
                           uint32_t count);

// Takes in the bytes inflated since the cursor last looked, without waiting.
void CatchUpWithFeed(BuildCursor* cursor);

// Reports that the commands could not be decompressed, with zlib's result code.
Status ReportUndecompressable(RunContext* context, int zlibResult);

}  // namespace delta
