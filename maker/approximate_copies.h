// Approximate copies: runs of NEW that equal a run of OLD except for scattered bytes, as code that
// moved has them, where every address it holds changed by the same amount.
//
// The exact matches of pass 1 are the anchors. Each keeps its alignment (where in OLD a byte of
// NEW is taken from, relative to where it goes) and grows forward and backward into the bytes
// between it and its neighbours, for as long as enough of them agree: a copy is extended by the
// prefix of the gap that scores highest, 5 for each agreeing byte and -4 for each other one, so
// that it goes on through a run where 4 bytes in 9 agree and stops where fewer do. Where two
// copies' extensions meet, the bytes they both claim go to whichever agrees more on them; where
// they meet with one alignment, they are one copy. The difference bytes of a copy are then mostly
// zeros, which a compressor all but removes, and the addresses that changed become small numbers
// that repeat.
//
// An anchor whose alignment is not the current copy's is taken only when it is longer than the
// number of its bytes that the current copy's alignment already gives by more than
// kMarginPerDistanceByte bytes for each byte of its distance from the end of the current copy: a
// new alignment costs a command and a distance, and a short exact match somewhere else (common in
// text, where words repeat all over OLD) would only break the copy it lies in and cost a second
// distance to come back. Measured on a server binary, a debug library and generated text, 8 bytes
// per byte of distance gave files 2-21% smaller than a flat margin of 8 bytes; the results of
// neighbouring values scatter by a few percent on the binaries.
//
// The work is linear in NEW's length: every byte is compared a few times at most.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/file_image.h"

namespace delta {

constexpr uint32_t kMarginPerDistanceByte = 8;

// A copy of `length` bytes from OLD's `oldStart` to NEW's `newStart`; whatever lies between two
// copies in NEW is literal.
struct ApproximateCopy {
    uint32_t newStart;
    uint32_t oldStart;
    uint32_t length;
};

struct CopyPlan {
    ApproximateCopy* copies;  // a block of its own (DosAllocMem), in NEW's order
    uint32_t count;
};

// Finds the copies of NEW from the exact matches of the level-2 commands at `commands` (from the
// first command after the stored name to END, `length` bytes). Fails only for want of memory
// (report 529) or on a cancel.
Status FindApproximateCopies(RunContext* context, const FileImage& old, const FileImage& neu,
                             const uint8_t* commands, uint64_t length, CopyPlan* plan);

void ReleaseCopyPlan(CopyPlan* plan);

}  // namespace delta
