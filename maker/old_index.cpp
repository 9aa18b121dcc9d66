#include "maker/old_index.h"

#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"

namespace delta {

namespace {

uint32_t KeyAt(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t WordAt(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

uint16_t HalfAt(const uint8_t* p) {
    uint16_t h;
    memcpy(&h, p, sizeof h);
    return h;
}

// The link that receives a bucket's next entry: the last entry's `next`, or the head while the
// chain is empty. Appending is then one step whatever the chain holds.
uint32_t* LinkToFill(OldIndex* index, IndexBucket* bucket) {
    return bucket->tail ? &index->entries[bucket->tail - 1].next : &bucket->head;
}

}  // namespace

uint64_t IndexSizeFigure(uint32_t oldLength) {
    return static_cast<uint64_t>(oldLength) * 12 + kIndexBuckets * 8;
}

Status BuildIndex(RunContext* context, OldIndex* index, const uint8_t* oldBase, uint32_t oldLength,
                  uint64_t* figure) {
    *figure = 0;
    *index = {nullptr, nullptr, oldBase, oldLength};
    void* block;
    Status status = AllocateBlock(context, &block, static_cast<uint64_t>(oldLength) * 12, 95);
    if (status != 0)
        return status;
    index->entries = static_cast<IndexEntry*>(block);
    status = AllocateBlock(context, &block, kIndexBuckets * sizeof(IndexBucket), 105);
    if (status != 0)
        return status;
    index->buckets = static_cast<IndexBucket*>(block);
    memset(index->buckets, 0, kIndexBuckets * sizeof(IndexBucket));
    // Ascending positions make every chain ascending, which both the early stop of FindCandidate
    // and the lowest-offset tie-break rely on.
    for (uint32_t p = 0; oldLength >= 6 && p <= oldLength - 6; p++) {
        IndexEntry* entry = &index->entries[p];
        entry->next = 0;
        entry->position = p;
        entry->afterKey = WordAt(oldBase + p + 2);
        IndexBucket* bucket = &index->buckets[KeyAt(oldBase + p)];
        *LinkToFill(index, bucket) = p + 1;
        bucket->tail = p + 1;
    }
    *figure = IndexSizeFigure(oldLength);
    return 0;
}

uint32_t FindCandidate(const OldIndex* index, const uint8_t* newPos, uint32_t n, uint32_t prev) {
    uint32_t e = prev ? index->entries[prev - 1].next : index->buckets[KeyAt(newPos)].head;
    const uint32_t w = WordAt(newPos + 2);
    for (; e != 0; e = index->entries[e - 1].next) {
        const IndexEntry& entry = index->entries[e - 1];
        if (entry.afterKey != w)
            continue;
        // Every later entry lies nearer still to the end of OLD.
        if (index->oldLength - entry.position < n)
            return 0;
        const uint8_t* old = index->oldBase + entry.position;
        if (n == 7) {
            if (old[6] == newPos[6])
                return e;
        } else if (HalfAt(old + 6) == HalfAt(newPos + 6) &&
                   (n == 8 || memcmp(old + 8, newPos + 8, n - 8) == 0)) {
            return e;
        }
    }
    return 0;
}

void ReleaseOldIndex(OldIndex* index) {
    if (index->entries)
        DosFreeMem(index->entries);
    index->entries = nullptr;
    if (index->buckets)
        DosFreeMem(index->buckets);
    index->buckets = nullptr;
}

namespace {

// Extends the match that entry e starts at cur: a later entry replaces the current one only when
// it agrees in one byte more, so among runs of equal length the lowest offset wins.
Match ExtendMatch(const OldIndex* index, const uint8_t* newBase, uint32_t newLength, uint32_t cur,
                  uint32_t e) {
    const uint8_t* const newPos = newBase + cur;
    uint32_t p = index->entries[e - 1].position;
    uint32_t n = kMinMatch;
    Match best{cur, p, n};
    for (;;) {
        best = {cur, p, n};
        n++;
        if (static_cast<uint64_t>(cur) + n > newLength)
            break;
        if (static_cast<uint64_t>(p) + n > index->oldLength)
            break;
        if (index->oldBase[p + n - 1] == newPos[n - 1])
            continue;
        e = FindCandidate(index, newPos, n, e);
        if (e == 0)
            break;
        p = index->entries[e - 1].position;
    }
    return best;
}

}  // namespace

bool FindNextLiteralMatch(const void* state, const uint8_t* newBase, uint32_t newLength,
                          uint32_t from, Match* match) {
    const auto* index = static_cast<const OldIndex*>(state);
    for (uint64_t cur = from; cur + kMinMatch <= newLength; cur++) {
        const uint32_t e = FindCandidate(index, newBase + cur, kMinMatch, 0);
        if (e != 0) {
            *match = ExtendMatch(index, newBase, newLength, static_cast<uint32_t>(cur), e);
            return true;
        }
    }
    return false;
}

}  // namespace delta
