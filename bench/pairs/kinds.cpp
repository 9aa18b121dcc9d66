/*
 * Holds the table of pair kinds and looks them up by name. Both functions hand out views into one
 * constant array, so what they return stays valid for the whole run and needs no freeing.
 */
#include "bench/pairs/kinds.h"

namespace {

constexpr PairKind kKinds[] = {
    {"random", "random OLD; NEW with scattered byte changes, small inserts and deletes",
     MakeRandomPair},
    {"text", "lines of words; NEW with edited, inserted and deleted lines", MakeTextPair},
    {"repetitive", "periodic records; NEW with sparse changes", MakeRepetitivePair},
    {"zeros", "OLD all zero bytes; NEW with one byte changed in every hundred", MakeZerosPair},
    {"tarlike",
     "zero-padded archive of 512-byte-aligned members; NEW with members changed and added",
     MakeTarlikePair},
    {"reordered", "OLD cut into blocks; NEW the blocks shuffled, with a few edits",
     MakeReorderedPair},
    {"unrelated", "OLD and NEW independent random bytes", MakeUnrelatedPair},
};

}  // namespace

std::span<const PairKind> AllPairKinds() {
    return kKinds;
}

const PairKind* FindPairKind(std::string_view name) {
    for (const PairKind& kind : kKinds) {
        // Compares the characters, not the pointers, so the match is exact and case matters.
        if (name == kind.name) {
            return &kind;
        }
    }
    return nullptr;
}
