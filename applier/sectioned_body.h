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

// Where the next difference byte comes from in the run-coded difference section (see
// docs/format.md): the next run's place, and what is still due of the current one.
struct DifferenceCursor {
    uint64_t at;
    uint64_t zerosDue;
    bool byteDue;  // the current run's byte, at `at`, after its zeros
};

// One command as the reader hands it on: checked, with its bytes' sources in the sections.
struct SectionedCommand {
    SectionedCode code;
    uint32_t length;
    uint64_t oldStart;             // copies
    int64_t distance;              // relative copies: from the end of the previous copy
    const uint8_t* literals;       // LITERAL: its bytes
    DifferenceCursor differences;  // ADD: where its difference bytes start
};

// Adds the next `count` difference bytes from `cursor` to the bytes at `out`, moving the cursor
// on. The reader has checked that the section holds them.
void AddDifferences(const SectionedBody& body, DifferenceCursor* cursor, uint8_t* out,
                    uint32_t count);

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
    uint64_t at[kSectionCount];    // the next byte of the commands and literal sections
    DifferenceCursor differences;  // and of the differences
    uint64_t oldEnd;               // E: where the previous copy ended in OLD
    uint64_t written;              // by the commands read so far
};

SectionedReader StartSectionedReader(RunContext* context, const SectionedBody& body,
                                     uint64_t oldLength, uint64_t afterLength,
                                     TooLongReport tooLong);

// The next command, END included; on a failure it has been reported. At END, the sections must
// all be used up.
Status ReadSectionedCommand(SectionedReader* reader, SectionedCommand* command);

}  // namespace delta
