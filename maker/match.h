// What the difference search asks of a matcher.
//
// The search is greedy. From a position `from` of NEW it tries from, from + 1, ... while at least
// kMinMatch bytes remain, and takes the first position that has a match: a run of kMinMatch or
// more bytes that also occurs in OLD. There it takes the longest such run, cut off by the end of
// OLD and the end of NEW, and among equally long runs the one at the lowest offset of OLD.
//
// Two matchers answer this question with the same answers: the literal index of old_index.h (the
// reference, whose cost grows with chain length) and the suffix-array matcher of
// suffix_matcher.h (near-linear whatever the data).
#pragma once

#include <cstdint>

namespace delta {

constexpr uint32_t kMinMatch = 7;

struct Match {
    uint32_t position;  // where in NEW the run starts
    uint32_t offset;    // where in OLD it starts (the lowest such offset)
    uint32_t length;    // its length, at least kMinMatch
};

// Finds the first position at or after `from` that has a match; false when none has.
using FindNextMatchFn = bool (*)(const void* matcher, const uint8_t* newBase, uint32_t newLength,
                                 uint32_t from, Match* match);

struct Matcher {
    FindNextMatchFn findNext;
    const void* state;
};

}  // namespace delta
