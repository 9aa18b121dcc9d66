#include "applier/build_cursor.h"

#include <cstring>

void SetBuildCursor(BuildCursor* cursor, uint8_t* base, uint32_t length) {
    *cursor = {base, length, 0, length};
}

Status TakeFromBuildBuffer(BuildCursor* cursor, void* destination, uint32_t count) {
    if (count > cursor->remaining) {
        ReportError(61, "Tried to get %lu bytes from the build buffer (only %lu left)",
                    static_cast<unsigned long>(count),
                    static_cast<unsigned long>(cursor->remaining));
        return kBuildFileTruncated;
    }
    if (count != 0)
        memcpy(destination, cursor->base + cursor->position, count);
    cursor->position += count;
    cursor->remaining -= count;
    return 0;
}
