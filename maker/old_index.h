// The literal index of OLD: every position chained by the two bytes that start there.
//
// This is the reference matcher. Its answers define the build files, but its cost grows with the
// length of the chains, so on repetitive data it is quadratic; deltagen itself uses the
// suffix-array matcher, and the tests compare the two.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "maker/match.h"

namespace delta {

// Entries and links are numbered from 1; 0 means none.
struct IndexEntry {
    uint32_t next;      // the following entry of the same chain
    uint32_t position;  // where the entry's key starts in OLD
    uint32_t afterKey;  // the four OLD bytes after the key, compared as one word
};

struct IndexBucket {
    uint32_t head;  // the first entry of the chain
    uint32_t tail;  // the last entry, whose `next` receives the next one; 0: `head` receives it
};

struct OldIndex {
    IndexEntry* entries;  // one slot per byte of OLD; slot i holds entry number i + 1
    IndexBucket* buckets;
    const uint8_t* oldBase;
    uint32_t oldLength;
};

constexpr uint32_t kIndexBuckets = 65536;

// The index's size as the console shows it: 12 bytes per byte of OLD and 8 per bucket, whatever
// the structures take in memory.
uint64_t IndexSizeFigure(uint32_t oldLength);

Status BuildIndex(RunContext* context, OldIndex* index, const uint8_t* oldBase, uint32_t oldLength,
                  uint64_t* figure);

// The first entry of newPos's chain (behind `prev` when it is not 0) whose first n bytes equal the
// n bytes at newPos; 0 when there is none. The caller guarantees n >= 7 readable bytes at newPos.
uint32_t FindCandidate(const OldIndex* index, const uint8_t* newPos, uint32_t n, uint32_t prev);

void ReleaseOldIndex(OldIndex* index);

// The greedy search's question (see match.h), answered with the index.
bool FindNextLiteralMatch(const void* index, const uint8_t* newBase, uint32_t newLength,
                          uint32_t from, Match* match);

static_assert(sizeof(IndexEntry) == 12 && sizeof(IndexBucket) == 8, "the index's size figure");

}  // namespace delta
