// The gram matcher: the greedy search's question (see match.h) answered from hash chains of the
// kMinMatch-byte grams of OLD, which cost little to build, with the suffix-array matcher of
// suffix_matcher.h built only when the chains grow too costly.
//
// Its answers are those of the other matchers; gram_matcher.cpp explains why, what it costs and
// when it turns to the suffix array.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/threads.h"
#include "maker/gram_index.h"
#include "maker/match.h"
#include "maker/stretch_table.h"
#include "maker/suffix_matcher.h"

namespace delta {

// Tests choose these to force collisions, the optional tables or the turn to the suffix array;
// deltagen takes
// DefaultGramTuning.
struct GramTuning {
    uint32_t headBits;        // the first index has 2^headBits chains
    uint64_t startingCredit;  // chain steps paid for before NEW pays any
    uint32_t creditPerByte;   // chain steps each byte of NEW pays for before the suffix array
    uint64_t filterAfter;     // steps of walks that found nothing before the filter is built
    uint64_t longAfter;       // costly steps on matches of kLongGram - 1 bytes or more before the
                              // second index is built
    uint32_t threads;         // how many threads the builds may use at once; with 1 the caller's
                              // does all
    bool slotsBySample;       // whether a sample of OLD's grams may give the first index twice
                              // (many recur) or a quarter (few do) of 2^headBits slots
};

enum class GramMode : uint8_t {
    Chains,      // the chains answer, within their credit
    Suffixes,    // the credit ran out: the suffix array answers from here on
    ChainsOnly,  // the credit ran out but the suffix array could not be had: the chains answer
    Probe,       // a probe's (see MakeGramProbe): when its credit runs out, it stops
};

struct GramMatcher {
    RunContext* context;  // whose memory the tables take
    const uint8_t* oldBase;
    uint32_t oldLength;
    GramIndex grams;             // kMinMatch bytes, built with the matcher
    uint32_t usualBits;          // the first index's slot bits that fit beside the suffix array
    GramIndex longGrams;         // kLongGram bytes, built when wanted and when there is room
    GramIndex pendingLongGrams;  // the second index while a second thread builds it
    Thread longBuilder;          // that thread, while pendingLongGrams.block is set
    uint32_t longBuilt;          // set by the builder once pendingLongGrams is complete
    uint32_t stopLongBuild;      // set to have the builder give up
    Repeats repeats;             // per byte value, its longest stretch in OLD
    StretchTable stretches;      // every stretch of one byte value, built with the first index
                                 // when there is room
    uint64_t* filter;  // 2^filterBits bits over the grams of OLD, built when walks go to waste
    uint32_t filterBits;
    uint64_t fruitlessSteps;
    uint64_t filterAfter;
    uint64_t longSteps;
    uint64_t longAfter;
    uint32_t probesWalking;  // shared: set while probes may read the chains and the stretches
    int64_t credit;          // chain steps still paid for; the search spends and earns it
    uint32_t creditPerByte;
    uint32_t threads;
    GramMode mode;
    SuffixMatcher suffixes;  // built when the mode turns to Suffixes
};

GramTuning DefaultGramTuning(uint32_t oldLength);

// The size of the block that BuildGramMatcher takes for an OLD of `oldLength` bytes.
uint64_t GramIndexBytes(GramTuning tuning, uint32_t oldLength);

// Builds the first index over OLD, which must stay in place while the matcher is used. On failure
// the failure has been reported (unless asked not to), nothing is held and the status is the
// failing call's return code.
Status BuildGramMatcher(RunContext* context, GramMatcher* matcher, const uint8_t* oldBase,
                        uint32_t oldLength, GramTuning tuning,
                        OnFailure onFailure = OnFailure::Report);

// The greedy search's question; `matcher` is a GramMatcher*, whose credit, tables and mode change
// as it answers (whence one matcher serves one search at a time).
bool FindNextGramMatch(const void* matcher, const uint8_t* newBase, uint32_t newLength,
                       uint32_t from, Match* match);

// A probe answers the same questions with the tables of `matcher`, which it only reads, and a
// credit of its own, so that several probes can search stretches of one NEW at once while the
// matcher itself is idle. It builds no table: where its credit runs out, it stops, and the search
// that owns the matcher answers from there. A probe is never given back; the matcher outlives it.
GramMatcher MakeGramProbe(const GramMatcher& matcher, int64_t credit);

// The probe's answer for the positions from `from` up to `end` (not included): true with the
// match at the first of them that has one; false when none has, or, with `*exhausted` set, when
// its credit ran out first, which leaves the positions from `from` on unanswered. Matches are
// measured only up to kMinMatch bytes past `end`: one that reaches that far has `*open` set and
// its position alone is sure, since a walk goes on from behind it only in a later stretch.
bool FindGramMatchBefore(GramMatcher* probe, const uint8_t* newBase, uint32_t newLength,
                         uint32_t from, uint32_t end, Match* match, bool* exhausted, bool* open);

// Waits for a table that a second thread is building and puts it to use. The matcher does this
// itself when it next answers once the table is complete; tests call it to look at the table.
void AwaitGramTables(GramMatcher* matcher);

// Gives every block back; a second call does nothing.
void ReleaseGramMatcher(GramMatcher* matcher);

}  // namespace delta
