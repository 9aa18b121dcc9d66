/*
 * Builds the command stream by appending encoded pieces to one fixed block through a single
 * bounds-checked routine. An append that does not fit sets a flag that turns away whatever
 * follows, so callers may make a run of appends and test the flag once at the end. The image
 * record and stored name go in first, then DATA and MATCH commands, then END. A copy of the struct
 * taken after the name is enough to rewind to that point.
 */
#include "maker/build_buffer.h"

#include <cstdio>
#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"

namespace delta {

uint64_t BuildBufferSize(uint32_t newLength, uint64_t storedNameLength) {
    return static_cast<uint64_t>(newLength) + storedNameLength + 1 + kImageRecordSize +
           kMaxDataHeaderSize + 1;
}

// The struct is cleared first, so a failed allocation leaves a null base that ReleaseBuildBuffer
// skips.
Status AllocateBuildBuffer(RunContext* context, BuildBuffer* buffer, uint64_t size) {
    *buffer = {};
    void* block;
    const Status rc = AllocateBlock(context, &block, size, 529);
    if (rc != 0)
        return rc;
    *buffer = {context, static_cast<uint8_t*>(block), size, 0, static_cast<uint8_t*>(block), size};
    return 0;
}

void ReleaseBuildBuffer(BuildBuffer* buffer) {
    if (buffer->base)
        DosFreeMem(buffer->base);
    *buffer = {};
}

uint64_t BuildStreamLength(const BuildBuffer& buffer) {
    return buffer.size - buffer.remaining;
}

uint32_t AddToBuildBuffer(BuildBuffer* buffer, const void* bytes, uint64_t count) {
    // Once set, the flag also refuses later pieces small enough to fit, so the stream never has a
    // gap in its middle.
    if (buffer->overflow || count == 0)
        return buffer->overflow;
    // A command is never split: what does not fit whole is not written at all.
    if (count > buffer->remaining) {
        buffer->overflow = 1;
        return 1;
    }
    // The write position plus the remaining count stays at the end of the block, which
    // BuildStreamLength relies on.
    memcpy(buffer->writePos, bytes, count);
    buffer->writePos += count;
    buffer->remaining -= count;
    return 0;
}

uint32_t AddDataCommand(BuildBuffer* buffer, const uint8_t* bytes, uint32_t length) {
    const EncodedCommand header = EncodeDataHeader(length);
    if (Listing(buffer->context)) {
        List(buffer->context, "DEBUG: DATA (%02X) - Length %lu (Header %lu, Data %lu)",
             header.bytes[0],
             static_cast<unsigned long>(header.size + static_cast<uint64_t>(length)),
             static_cast<unsigned long>(header.size), static_cast<unsigned long>(length));
    }
    const uint32_t headerResult = AddToBuildBuffer(buffer, header.bytes, header.size);
    // The sum is 2 when the header did not fit, and 1 when only the bytes did not; in that case
    // the header stays in the buffer.
    return headerResult + AddToBuildBuffer(buffer, bytes, length);
}

uint32_t AddMatchCommand(BuildBuffer* buffer, uint32_t offset, uint32_t length) {
    const EncodedCommand match = EncodeMatch(offset, length);
    if (Listing(buffer->context)) {
        List(buffer->context, "DEBUG: MATCH(%02X) - Length %lu (for %lu bytes data)",
             match.bytes[0], static_cast<unsigned long>(match.size),
             static_cast<unsigned long>(length));
    }
    return AddToBuildBuffer(buffer, match.bytes, match.size);
}

uint32_t AppendDataCommand(BuildBuffer* buffer, const uint8_t* bytes, uint32_t length) {
    if (length == 0)
        return buffer->overflow;
    const EncodedCommand header = EncodeDataHeader(length);
    // This result can be dropped: after an overflow here the next append returns 1 as well.
    AddToBuildBuffer(buffer, header.bytes, header.size);
    return AddToBuildBuffer(buffer, bytes, length);
}

uint32_t AppendMatchCommand(BuildBuffer* buffer, uint32_t offset, uint32_t length) {
    const EncodedCommand match = EncodeMatch(offset, length);
    return AddToBuildBuffer(buffer, match.bytes, match.size);
}

uint32_t AddEndCommand(BuildBuffer* buffer) {
    const uint8_t end = kEndCode;
    return AddToBuildBuffer(buffer, &end, 1);
}

void AddImageAndName(BuildBuffer* buffer, const ImageRecord& record, const char* storedName) {
    uint8_t encoded[kImageRecordSize];
    EncodeImageRecord(record, encoded);
    AddToBuildBuffer(buffer, encoded, sizeof encoded);
    AddToBuildBuffer(buffer, storedName, strlen(storedName) + 1);
}

Status RecoverFromOverflow(BuildBuffer* buffer, const BuildBuffer& saved, const uint8_t* newBase,
                           uint32_t newLength) {
    // Copying the struct back rewinds the position and clears the flag without touching the block,
    // where the record and name still stand. `saved` must itself be free of overflow, or both
    // appends below would do nothing.
    Say(buffer->context, "Recovering from build buffer overflow...\n");
    *buffer = saved;
    AddDataCommand(buffer, newBase, newLength);
    AddEndCommand(buffer);
    if (buffer->overflow) {
        Report(buffer->context, 681,
               "Failed trying to recover from a build buffer overflow, probably a bug I'm "
               "afraid!");
        return 10682;
    }
    return 0;
}

}  // namespace delta
