// The build buffer: the whole command stream in memory before anything is written.
//
// The block is taken once, at the size of the stream the recovery writes: the image record, the
// stored name, one DATA command that carries all of NEW, and END. Pass 1 can need more: two DATA
// commands of 64 KiB or more, with their 5-byte headers, around one 7-byte MATCH take 6 bytes more
// than the NEW they describe. An append that does not fit only notes the overflow, and the
// recovery then describes NEW as one DATA command, which is never the longer of the two streams.
#pragma once

#include <cstdint>

#include "common/build_format.h"
#include "common/byte_count.h"

namespace delta {

struct BuildBuffer {
    RunContext* context;  // lists each command appended when the run lists DEBUG lines
    uint8_t* base;
    uint64_t size;
    uint32_t overflow;  // 1 from the first append that did not fit
    uint8_t* writePos;
    uint64_t remaining;
};

// NEW length + stored name length + 28 (the name's NUL, the image record, the longest DATA header,
// END).
uint64_t BuildBufferSize(uint32_t newLength, uint64_t storedNameLength);

// Takes the block (report 529 on failure) and leaves the buffer empty.
Status AllocateBuildBuffer(RunContext* context, BuildBuffer* buffer, uint64_t size);
void ReleaseBuildBuffer(BuildBuffer* buffer);
uint64_t BuildStreamLength(const BuildBuffer& buffer);

// Appends all `count` bytes, or none and sets `overflow`; returns `overflow`.
uint32_t AddToBuildBuffer(BuildBuffer* buffer, const void* bytes, uint64_t count);
// Appends a DATA command for the `length` (>= 1) bytes; returns the sum of its two appends'
// results.
uint32_t AddDataCommand(BuildBuffer* buffer, const uint8_t* bytes, uint32_t length);
// Appends a MATCH command copying `length` (>= 7) bytes from `offset` of OLD; returns `overflow`.
uint32_t AddMatchCommand(BuildBuffer* buffer, uint32_t offset, uint32_t length);
uint32_t AddEndCommand(BuildBuffer* buffer);

// The same two commands without their DEBUG lines, for streams that are only candidates (see
// best_build_file.h) and may never be written. A DATA of no bytes appends nothing.
uint32_t AppendDataCommand(BuildBuffer* buffer, const uint8_t* bytes, uint32_t length);
uint32_t AppendMatchCommand(BuildBuffer* buffer, uint32_t offset, uint32_t length);

// Appends the image record and the stored name with its NUL.
void AddImageAndName(BuildBuffer* buffer, const ImageRecord& record, const char* storedName);

// After an overflow: restores `saved` (the state right after the stored name) and describes all
// of NEW as one DATA command and END. Report 681 if even that does not fit.
Status RecoverFromOverflow(BuildBuffer* buffer, const BuildBuffer& saved, const uint8_t* newBase,
                           uint32_t newLength);

}  // namespace delta
