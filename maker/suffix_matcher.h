// The suffix-array matcher: the greedy search's question (see match.h) answered in near-linear
// time whatever OLD and NEW hold.
//
// Its answers are those of the literal index of old_index.h: the first position of NEW with a run
// of kMinMatch or more bytes in OLD, the longest such run and, among equally long ones, the lowest
// offset. suffix_matcher.cpp explains how, and what it costs.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "maker/match.h"

namespace delta {

struct SuffixMatcher {
    RunContext* context;  // whose memory the tables take
    const uint8_t* oldBase;
    uint32_t oldLength;
    uint32_t* suffixes;      // the suffix array of OLD: oldLength offsets in lexicographic order
    uint32_t* prefixStarts;  // (1 << prefixBits) + 1 ranks: where each leading-bits prefix starts
    uint32_t prefixBits;
    uint64_t* filter;   // filterLines lines of 512 bits: bits for each kMinMatch-byte run of OLD
    void* filterBlock;  // the block that holds them
    uint32_t filterLines;
    uint32_t* blockMinima;  // levelCount rows of blockCount: the lowest offset of 2^row blocks
    uint32_t blockCount;
    uint32_t levelCount;
};

// Builds the structure over OLD, which must stay in place while the matcher is used. On failure
// the failure has been reported (unless asked not to), nothing is held and the status is the
// failing call's return code.
Status BuildSuffixMatcher(RunContext* context, SuffixMatcher* matcher, const uint8_t* oldBase,
                          uint32_t oldLength, OnFailure onFailure = OnFailure::Report);

// The greedy search's question; `matcher` is a const SuffixMatcher*.
bool FindNextSuffixMatch(const void* matcher, const uint8_t* newBase, uint32_t newLength,
                         uint32_t from, Match* match);

// Gives every block back; a second call does nothing.
void ReleaseSuffixMatcher(SuffixMatcher* matcher);

// The bytes BuildSuffixMatcher holds at its peak for an OLD of `oldLength` bytes (OLD itself not
// counted): the figure the memory budget is checked against.
uint64_t SuffixMatcherPeakBytes(uint32_t oldLength);

}  // namespace delta
