#include "applier/build_cursor.h"

#include <zlib.h>

#include <cstring>

namespace delta {

namespace {

Status AwaitBuildBytes(RunContext* context, BuildCursor* cursor, uint32_t count) {
    const uint64_t wanted = static_cast<uint64_t>(cursor->position) + count;
    const uint32_t awaited = wanted > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(wanted);
    cursor->length = AwaitFeed(cursor->feed, awaited);
    cursor->remaining = cursor->length - cursor->position;
    // Short of the bytes, the stream has ended; damage in it is told before the shortage.
    if (count <= cursor->remaining || cursor->feed->result == Z_OK)
        return 0;
    return ReportUndecompressable(context, cursor->feed->result);
}

}  // namespace

void SetBuildCursor(BuildCursor* cursor, uint8_t* base, uint32_t length) {
    *cursor = {base, length, 0, length, nullptr};
}

Status TakeFromBuildBuffer(RunContext* context, BuildCursor* cursor, void* destination,
                           uint32_t count) {
    if (count > cursor->remaining && cursor->feed != nullptr) {
        const Status status = AwaitBuildBytes(context, cursor, count);
        if (status != 0)
            return status;
    }
    if (count > cursor->remaining) {
        Report(context, 61, "Tried to get %lu bytes from the build buffer (only %lu left)",
               static_cast<unsigned long>(count), static_cast<unsigned long>(cursor->remaining));
        return kBuildFileTruncated;
    }
    if (count != 0)
        memcpy(destination, cursor->base + cursor->position, count);
    cursor->position += count;
    cursor->remaining -= count;
    return 0;
}

void CatchUpWithFeed(BuildCursor* cursor) {
    if (cursor->feed == nullptr)
        return;
    cursor->length = FeedProduced(*cursor->feed);
    cursor->remaining = cursor->length - cursor->position;
}

Status ReportUndecompressable(RunContext* context, int zlibResult) {
    Report(context, 213, "Could not uncompress the build commands (Rc = %d)", zlibResult);
    return kUndecompressable;
}

}  // namespace delta
