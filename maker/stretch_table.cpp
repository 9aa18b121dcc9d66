/*
 * Scans OLD for long stretches of one repeated byte, sorts them into three orders inside one
 * block, and answers match queries from those orders by binary search. Callers count the stretches
 * first, size the block from that count, then fill it; the same scan serves the count and both
 * filling passes, so the numbers agree. The two orders by neighbouring byte are derived from the
 * one by length, which must therefore be sorted before them. A query either starts with a stretch
 * and is settled in one call, or has one further in, where a range of candidates is picked first
 * and then tried.
 */
#include "maker/stretch_table.h"

#include <algorithm>
#include <cstring>

#include "maker/byte_compare.h"

namespace delta {

namespace {

// Calls `found(start, length)` for every maximal stretch of kMinMatch bytes or more, in order.
// Seven bytes in a row hold four that start at a multiple of four, so looking at those words
// alone finds each stretch; only where a word's four bytes are equal is the stretch around it
// measured.
template <typename Found>
void ForEachStretch(const uint8_t* old, uint32_t oldLength, Found found) {
    // Always a multiple of four. It is 64 bits wide so that k + 4 cannot wrap when oldLength is
    // near the top of 32 bits.
    uint64_t k = 0;
    while (k + 4 <= oldLength) {
        uint32_t word;
        memcpy(&word, old + k, sizeof word);
        // Spreads the word's low byte over all four and compares, which gives the same answer in
        // either byte order: 0x41 becomes 0x41414141.
        if (word != (word & 0xFF) * 0x01010101u) {
            k += 4;
            continue;
        }
        const uint8_t value = old[k];
        uint64_t begin = k;
        // At most three steps back: the word before was not uniform, or the previous stretch ended
        // no more than three bytes before k. So no byte is reported in two stretches.
        while (begin > 0 && old[begin - 1] == value)
            begin--;
        uint64_t end = k + 4;
        while (end < oldLength && old[end] == value)
            end++;
        // A uniform word proves only four bytes, so stretches too short to be listed are dropped
        // here. The next line but one rounds `end` up to a word: 13 goes to 16, while 12 stays.
        if (end - begin >= kMinMatch)
            found(static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin));
        // The next stretch starts at `end` or later.
        k = (end + 3) / 4 * 4;
    }
}

// Two stretches never share a start, so this order is total and the result of std::sort is fully
// determined.
bool LongerFirst(const Stretch& a, const Stretch& b) {
    return a.length != b.length ? a.length > b.length : a.start < b.start;
}

// One entry more than there are byte values, so that value v's entries end at [v + 1] even for
// 255.
constexpr uint64_t kValueTableBytes = 257 * sizeof(uint32_t);

// Each value's entries, already longest first, distributed by the neighbouring byte with a
// counting sort, which keeps that order within each byte; those without one are left out.
template <typename Neighbour>
void SortByNeighbour(const Stretch* byLength, const uint32_t* lengthStarts, StretchGroups* groups,
                     Neighbour neighbour) {
    uint32_t at = 0;
    for (uint32_t v = 0; v < 256; v++) {
        groups->valueStarts[v] = at;
        uint32_t next[257] = {};
        for (uint32_t i = lengthStarts[v]; i < lengthStarts[v + 1]; i++) {
            const int n = neighbour(byLength[i]);
            if (n >= 0)
                next[n + 1]++;
        }
        // Turns counts into places: next[n] becomes the index of neighbour n's first entry,
        // counted from the start of the whole array and not from this value's part.
        next[0] = at;
        for (uint32_t n = 1; n <= 256; n++)
            next[n] += next[n - 1];
        for (uint32_t i = lengthStarts[v]; i < lengthStarts[v + 1]; i++) {
            const int n = neighbour(byLength[i]);
            if (n < 0)
                continue;
            groups->neighbours[next[n]] = static_cast<uint8_t>(n);
            groups->stretches[next[n]++] = byLength[i];
        }
        // Each next[n] has by now moved on to the end of its group, so next[255] is the end of
        // this value's entries and the start of the next value's. Left-out stretches leave no
        // gaps.
        at = next[255];
    }
    groups->valueStarts[256] = at;
}

// The run of a value's entries with one neighbouring byte.
const Stretch* GroupOf(const StretchGroups& groups, uint8_t value, uint8_t neighbour,
                       const Stretch** last) {
    // The neighbour bytes ascend within one value and run parallel to the stretches, so an index
    // found here holds there too. With no such neighbour, both bounds meet and the run is empty.
    const uint8_t* const begin = groups.neighbours + groups.valueStarts[value];
    const uint8_t* const end = groups.neighbours + groups.valueStarts[value + 1];
    const uint8_t* const first = std::lower_bound(begin, end, neighbour);
    const uint8_t* const past = std::upper_bound(first, end, neighbour);
    *last = groups.stretches + (past - groups.neighbours);
    return groups.stretches + (first - groups.neighbours);
}

// The leading entries of a run sorted longest first that are at least `length` bytes long.
const Stretch* AtLeast(const Stretch* first, const Stretch* last, uint32_t length) {
    // Works only on entries of one value, or of one value and neighbour; across a boundary between
    // them the lengths could rise again.
    return std::partition_point(first, last,
                                [length](const Stretch& s) { return s.length >= length; });
}

}  // namespace

uint32_t CountStretches(const uint8_t* old, uint32_t oldLength) {
    uint32_t count = 0;
    ForEachStretch(old, oldLength, [&](uint32_t, uint32_t) { count++; });
    return count;
}

uint64_t StretchTableBytes(uint32_t count) {
    // The sum is made in 64 bits. For 1000 stretches it is 3 * 1028 + 1000 * 30 = 33084 bytes.
    return 3 * kValueTableBytes + uint64_t{count} * (3 * sizeof(Stretch) + sizeof(uint32_t) + 2);
}

void FillStretchTable(const uint8_t* old, uint32_t oldLength, uint32_t count, void* block,
                      StretchTable* table) {
    auto* const values = static_cast<uint32_t*>(block);
    // The arrays of 4-byte fields come first and the byte arrays last, so each one is aligned
    // without padding.
    auto* const stretches =
        reinterpret_cast<Stretch*>(static_cast<uint8_t*>(block) + 3 * kValueTableBytes);
    table->lengthStarts = values;
    table->followed.valueStarts = values + 257;
    table->preceded.valueStarts = values + 2 * 257;
    table->byLength = stretches;
    table->followed.stretches = stretches + count;
    table->preceded.stretches = stretches + 2 * uint64_t{count};
    table->lowestStarts = reinterpret_cast<uint32_t*>(stretches + 3 * uint64_t{count});
    table->followed.neighbours = reinterpret_cast<uint8_t*>(table->lowestStarts + count);
    table->preceded.neighbours = table->followed.neighbours + count;
    table->count = count;
    table->block = block;

    // A counting sort by value, then each value's stretches longest first (ties by start), and
    // from that order the two by neighbour.
    uint32_t* const lengthStarts = table->lengthStarts;
    // Counts go in one place up, at value + 1, so that the running sum leaves each value's start
    // at its own index. `next` is a copy that moves on while lengthStarts stays as the table's
    // index.
    memset(lengthStarts, 0, kValueTableBytes);
    ForEachStretch(old, oldLength,
                   [&](uint32_t start, uint32_t) { lengthStarts[old[start] + 1]++; });
    for (uint32_t v = 1; v <= 256; v++)
        lengthStarts[v] += lengthStarts[v - 1];
    uint32_t next[256];
    memcpy(next, lengthStarts, sizeof next);
    ForEachStretch(old, oldLength, [&](uint32_t start, uint32_t length) {
        table->byLength[next[old[start]]++] = {start, length};
    });
    for (uint32_t v = 0; v < 256; v++)
        std::sort(table->byLength + lengthStarts[v], table->byLength + lengthStarts[v + 1],
                  LongerFirst);
    // The sum is widened before the comparison; -1 marks a stretch that reaches the end of OLD and
    // has no byte after it.
    SortByNeighbour(table->byLength, lengthStarts, &table->followed, [&](const Stretch& s) {
        return uint64_t{s.start} + s.length < oldLength ? int{old[s.start + s.length]} : -1;
    });
    SortByNeighbour(table->byLength, lengthStarts, &table->preceded,
                    [&](const Stretch& s) { return s.start > 0 ? int{old[s.start - 1]} : -1; });
    // A running minimum that starts afresh for each value: starts 300, 50, 100 in order of length
    // give 300, 50, 50. The entry before a cut thus answers for all stretches long enough.
    for (uint32_t v = 0; v < 256; v++) {
        uint32_t lowest = UINT32_MAX;
        for (uint32_t i = lengthStarts[v]; i < lengthStarts[v + 1]; i++) {
            lowest = std::min(lowest, table->byLength[i].start);
            table->lowestStarts[i] = lowest;
        }
    }
}

bool LongestStretchMatch(const StretchTable& table, const uint8_t* old, uint32_t oldLength,
                         StretchQuery query, uint32_t run, uint64_t mayLook, uint64_t* looked,
                         uint32_t* offset, uint32_t* length) {
    const uint8_t value = query.text[0];
    const Stretch* const first = table.byLength + table.lengthStarts[value];
    const Stretch* const last = table.byLength + table.lengthStarts[value + 1];
    const Stretch* const cut = AtLeast(first, last, run);
    // Entries tie by start, so the first is the longest at its lowest offset. With no stretch of
    // this value, the length is set to one below kMinMatch, meaning no match.
    if (cut == first) {
        // Every stretch is shorter than NEW's: the longest matches in full where it starts.
        *offset = first == last ? 0 : first->start;
        *length = first == last ? kMinMatch - 1 : first->length;
        return true;
    }
    // `cut` is past `first` here, so the entry before it exists and is the last with at least
    // `run` bytes.
    uint32_t bestOffset = table.lowestStarts[cut - 1 - table.byLength];
    uint32_t bestLength = run;
    if (run < query.limit) {
        // The stretches that end where NEW's does and are followed by NEW's next byte.
        const Stretch* groupLast;
        const Stretch* const group = GroupOf(table.followed, value, query.text[run], &groupLast);
        const Stretch* const groupCut = AtLeast(group, groupLast, run);
        const uint64_t count = static_cast<uint64_t>(groupCut - group);
        // Decided before any comparison, so a refusal leaves the outputs and `*looked` as they
        // were.
        if (count > mayLook)
            return false;
        for (const Stretch* s = group; s != groupCut; s++) {
            // Lines up the two ends: a stretch at 100 of 12 bytes with a run of 9 gives q = 103
            // and beyond = 112. The cut guarantees length >= run, so q stays inside the stretch.
            const uint32_t q = s->start + s->length - run;
            const uint32_t beyond = s->start + s->length;
            const uint32_t total =
                run + CommonPrefix(old + beyond, query.text + run,
                                   std::min(oldLength - beyond, query.limit - run));
            // The group is ordered by length, not by offset, so equal totals must be compared for
            // the lowest offset.
            if (total > bestLength || (total == bestLength && q < bestOffset)) {
                bestOffset = q;
                bestLength = total;
            }
        }
        *looked += count;
    }
    *offset = bestOffset;
    *length = bestLength;
    return true;
}

StretchCandidates CandidatesAfter(const StretchTable& table, StretchQuery query, uint32_t k,
                                  uint32_t known) {
    const uint8_t value = query.text[k];
    const uint32_t run = StretchLength(query.text + k, query.limit - k);
    // With k = 3 and 12 bytes known, a longer match covers text[3] to text[12], so a stretch of 10
    // bytes is needed, or of `run` if that is less.
    const uint32_t least = std::min(run, known + 1 - k);
    const Stretch* last;
    const Stretch* const first = GroupOf(table.preceded, value, query.text[k - 1], &last);
    return {first, AtLeast(first, last, least), k};
}

uint64_t TryCandidates(const StretchCandidates& candidates, const uint8_t* old, uint32_t oldLength,
                       StretchQuery query, uint32_t* offset, uint32_t* length) {
    const uint32_t known = *length;
    uint32_t bestOffset = *offset;
    uint32_t bestLength = known;
    for (const Stretch* s = candidates.first; s != candidates.last; s++) {
        // The query would have to begin before OLD does; without this the subtraction below would
        // wrap.
        if (s->start < candidates.k)
            continue;
        const uint32_t q = s->start - candidates.k;
        const uint32_t total =
            CommonPrefix(old + q, query.text, std::min(oldLength - q, query.limit));
        // The test against `known` keeps the caller's offset when a candidate merely equals its
        // match, even at a lower offset. Ties are settled only among longer ones.
        if (total > known && (total > bestLength || (total == bestLength && q < bestOffset))) {
            bestOffset = q;
            bestLength = total;
        }
    }
    *offset = bestOffset;
    *length = bestLength;
    // The size of the whole range, including entries passed over for starting before k.
    return static_cast<uint64_t>(candidates.last - candidates.first);
}

}  // namespace delta
