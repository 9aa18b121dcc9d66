// The hash chains of the gram matcher: every position of OLD where a gram starts, grouped by the
// gram's hash in ascending order, how they are sorted into place, on one thread or on several, and
// a sample of how often OLD's grams recur, by which the matcher chooses how many chains to have.
//
// The chains lie one after the other in one array, each in ascending order, so that a walk reads
// its chain in sequence and can ask for the bytes of OLD at the entries ahead of it. A slot holds
// where its chain starts (the next slot's start is where it ends) and 32 marks, a bit per gram in
// the chain chosen by further bits of its hash. gram_matcher.cpp explains how the chains answer.
#pragma once

#include <cstdint>
#include <cstring>

#include "maker/byte_compare.h"
#include "maker/match.h"

namespace delta {

// The grams of the second index, which is built once chains of kMinMatch-byte grams prove costly.
constexpr uint32_t kLongGram = 10;

// How far ahead the builds fetch slots and filter words: enough to hide a miss. The builds have
// nothing else to wait for, and go on faster the more misses are on their way.
constexpr uint32_t kBuildAhead = 64;
// How many builders may share one index's positions (as many as the cores and the room for their
// slot tables allow). Each touches its share of the index's fresh memory, which this machine's
// kernel fills slowly: on a 540 MB OLD the tables took 2.0-3.5 s with 4 builders, 1.75-1.87 s with
// 8 and 1.29-1.37 s with 15 (their spare slot tables 0.4, 0.9 and 1.9 GB, within the 12 bytes per
// byte of OLD).
constexpr uint32_t kMostBuilders = 16;
// A builder's share is at least this many grams; below it, more builders cost more than they save.
constexpr uint64_t kGramsPerBuilder = 1u << 19;

static_assert(kMinMatch == 7, "a gram is loaded as seven bytes of one word");
static_assert(kLongGram > 8 && kLongGram <= 12, "a long gram is loaded as a word and a half");

// One chain: where it starts in the index's positions and 32 bits, one set for each gram it holds
// by further bits of the gram's hash, which rule most absent grams out.
struct GramSlot {
    uint32_t start;
    uint32_t marks;
};

// Every position of OLD where a gram of gramLength bytes starts, grouped by the gram's hash, each
// group in ascending order.
struct GramIndex {
    uint32_t gramLength;
    uint32_t headBits;
    GramSlot* slots;      // 2^headBits chains, and one more whose start is the number of grams
    uint32_t* positions;  // the chains, one after the other
    void* block;          // the block holding slots and positions
};

// The longest stretch of each byte value in OLD, and where the first of them starts.
struct Repeats {
    uint32_t longest[256];
    uint32_t start[256];
};

// How many positions of OLD start a gram of `gramLength` bytes.
inline uint64_t GramCount(uint32_t oldLength, uint32_t gramLength) {
    return oldLength < gramLength ? 0 : oldLength - gramLength + 1;
}

inline uint64_t SlotBytes(uint32_t headBits) {
    return sizeof(GramSlot) * ((uint64_t{1} << headBits) + 1);
}

inline uint64_t IndexBytes(uint32_t headBits, uint64_t grams) {
    return SlotBytes(headBits) + grams * sizeof(uint32_t);
}

constexpr uint64_t kOnes = kGramMask / 0xFF;  // 0x01 in each of a gram's bytes

// Whether all of a gram's bytes are one value: a gram inside a stretch, which the matcher answers
// from the stretches of OLD rather than from the chains.
inline bool IsOneByteGram(uint64_t gram) {
    return gram == (gram & 0xFF) * kOnes;
}

inline uint64_t Mix(uint64_t h) {
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9u;
    return h ^ (h >> 29);
}

// The kLongGram bytes at p, hashed; `available` (at least kLongGram) bytes are readable.
inline uint64_t LongGramHash(const uint8_t* p, uint64_t available) {
    uint8_t bytes[16] = {};
    if (available < sizeof bytes) {
        memcpy(bytes, p, kLongGram);
        p = bytes;
    }
    const uint64_t high = LoadLittle64(p + 8) & ((uint64_t{1} << (8 * (kLongGram - 8))) - 1);
    return Mix(LoadLittle64(p) * 0x9E3779B97F4A7C15u ^ high * 0xC2B2AE3D27D4EB4Fu);
}

inline uint64_t ShortGramHash(uint64_t gram) {
    return gram * 0x9E3779B97F4A7C15u;
}

inline uint64_t GramHash(const GramIndex* index, const uint8_t* p, uint64_t available) {
    if (index->gramLength == kMinMatch)
        return ShortGramHash(GramAt(p, available));
    return LongGramHash(p, available);
}

inline GramSlot* SlotOf(const GramIndex* index, uint64_t hash) {
    return &index->slots[hash >> (64 - index->headBits)];
}

inline GramSlot* SlotAt(const GramIndex* index, const uint8_t* p, uint64_t available) {
    return SlotOf(index, GramHash(index, p, available));
}

// The bit of the slot's marks that a gram sets: taken from just below the slot's bits.
inline uint32_t MarkOf(const GramIndex* index, uint64_t hash) {
    return 1u << ((hash >> (59 - index->headBits)) & 31);
}

// The share of OLD's positions whose gram recurs often, estimated from about 2^16 positions
// spread over OLD: a gram met twice among them recurs about once in every grams / 2^16 positions
// or more. Grams of one byte value are left out, as the matcher answers their stretches without
// the chains. kShareUnknown for an OLD too small to sample, or when the sample's table cannot be
// had.
constexpr double kShareUnknown = -1;
double ShareOfFrequentGrams(const uint8_t* old, uint32_t oldLength);

// One linking of an index whose slots and positions are in place.
struct LinkPlan {
    const uint8_t* old;
    uint32_t oldLength;
    const GramIndex* index;
    uint32_t builders;     // 1 to kMostBuilders, each on a thread of its own but the first
    GramSlot* spareSlots;  // builders - 1 slot tables of SlotBytes(headBits), for the upper shares
    Repeats* repeats;      // when given, gets OLD's longest stretches
    uint32_t* stop;        // when given, the build gives up soon after it is set
};

// Sorts every gram of OLD into the index. Builders that cannot be had as threads are run by the
// caller in turn: the chains are the same whatever the number of builders.
void LinkGramIndex(const LinkPlan& plan);

}  // namespace delta
