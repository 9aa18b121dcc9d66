// A parse of NEW that aims at a smaller build file after zlib rather than at the fewest bytes of
// commands: the commands are the same kinds a reader of build files already reads, only chosen
// otherwise than by the greedy search.
//
// What a MATCH costs after zlib. A fresh MATCH carries an absolute offset, bytes that zlib cannot
// predict: about 28 bits, measured on real binaries. One that repeats, byte for byte, a MATCH still
// inside zlib's 32 KiB window (the same offset and the same length) costs about 11, a
// back-reference. So a short fresh match saves less than it costs where its bytes, left as DATA,
// compress well in their context, and a repeat pays even when it is a little shorter than the
// fresh match at the same position. The parse:
//   - takes a fresh match only when it is at least `shortestFresh` bytes long;
//   - takes a repeat of a recent MATCH at any length, and prefers it over a fresh match that is
//     at most kRepeatAdvantage bytes longer;
//   - looks one and two positions ahead before taking a command (lazy matching, as zlib's own
//     levels do), and moves to a later one that covers more.
// Among fresh matches of one length it keeps the lowest offset, as the greedy search does: other
// offsets break the repeats.
//
// Measured on real binaries, the best of shortestFresh 7, 9 and 11 is 6-11% smaller after zlib than
// the greedy parse; which one is best depends on the pair, so the maker tries all three.
#pragma once

#include <cstdint>

#include "maker/build_buffer.h"
#include "maker/match.h"

namespace delta {

// How a parse finds matches: the first position at or after `from` that has one, as the greedy
// search asks (see match.h), from a matcher that several parses may ask at once. False when there
// is none; with `*exhausted` set, when the matcher gave up first.
struct MatchFinder {
    bool (*findFrom)(void* state, uint32_t from, Match* match, bool* exhausted);
    void* state;
};

constexpr uint32_t kRepeatAdvantage = 2;

struct ParsePlan {
    const uint8_t* oldBase;
    uint32_t oldLength;
    const uint8_t* newBase;
    uint32_t newLength;
    uint32_t shortestFresh;
    MatchFinder finder;
    RunContext* context;  // whose cancel flag the parse heeds and whose memory it takes
};

enum class ParseOutcome : uint8_t {
    Written,  // the commands of NEW and END are in the buffer
    GaveUp,   // the matcher gave up, or the buffer is full: the parse is no candidate
    Cancelled,
};

// Appends the commands of all of NEW and END to `buffer`, which holds the image record and the
// stored name; no command is listed.
ParseOutcome ParseWithRepeats(const ParsePlan& plan, BuildBuffer* buffer);

}  // namespace delta
