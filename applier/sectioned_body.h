// The body of a level-3 build file (see common/sectioned_format.h): its section table checked, its
// sections uncompressed and held whole, and its commands read one at a time with every check a
// reader makes without OLD's bytes.
#pragma once

#include <cstdint>

#include "applier/build_cursor.h"
#include "common/build_format.h"
#include "common/sectioned_format.h"

namespace delta {

constexpr Status kUnknownLayout = DELTA_UNKNOWN_LAYOUT;
constexpr Status kDamagedSection = DELTA_DAMAGED_SECTION;
constexpr Status kSectionOverrun = DELTA_SECTION_OVERRUN;
constexpr Status kMalformedCommand = DELTA_MALFORMED_COMMAND;
constexpr Status kUnusedSectionBytes = DELTA_UNUSED_SECTION_BYTES;
constexpr Status kCopyOutsideOld = DELTA_COPY_OUTSIDE_OLD;

struct SectionedBody {
    SectionEntry entries[kSectionCount];
    uint8_t* plain[kSectionCount];  // each a block of its own (DosAllocMem), or null when empty
};

// Reports 217 unless bytes 21 to 36 of the header are all zero, as level 3 has them.
Status CheckSectionedHeader(RunContext* context, const uint8_t header[kHeaderSize]);

// Reads the section table at the cursor (just after the stored name) and the sections after it,
// and uncompresses them, with the checks and reports of docs/format.md. `startOld` is called
// once the sections' blocks are taken, to read OLD beside their uncompressing.
Status LoadSections(RunContext* context, BuildCursor* cursor, const ImageRecord& image,
                    SectionedBody* body, void (*startOld)(void*), void* startState);

void ReleaseSections(SectionedBody* body);

// One command as the reader hands it on: checked, with its bytes' sources in the sections.
struct SectionedCommand {
    SectionedCode code;
    uint32_t length;
    uint64_t oldStart;           // copies
    int64_t distance;            // relative copies: from the end of the previous copy
    const uint8_t* literals;     // LITERAL: its bytes
    const uint8_t* differences;  // ADD: its difference bytes
};

// What a reader's caller reports when a command would write past the AFTER length (`reached` bytes
// in all): a replay knows the CRC of what it wrote, a walk without OLD does not.
struct TooLongReport {
    Status (*report)(void* state, uint64_t reached);
    void* state;
};

// Walks the commands in order. `oldLength` bounds the copies (OLD's, or the BEFORE length
// without OLD), `afterLength` what they may write.
struct SectionedReader {
    RunContext* context;
    const SectionedBody* body;
    uint64_t oldLength;
    uint64_t afterLength;
    TooLongReport tooLong;
    uint64_t at[kSectionCount];  // the next byte of each section
    uint64_t oldEnd;             // E: where the previous copy ended in OLD
    uint64_t written;            // by the commands read so far
};

SectionedReader StartSectionedReader(RunContext* context, const SectionedBody& body,
                                     uint64_t oldLength, uint64_t afterLength,
                                     TooLongReport tooLong);

// The next command, END included; on a failure it has been reported. At END, the sections must
// all be used up.
Status ReadSectionedCommand(SectionedReader* reader, SectionedCommand* command);

}  // namespace delta
