// Suffix sorting: the suffix array of a text of bytes, in linear time and a small workspace.
//
// The sort is SA-IS (induced sorting): one induction pass sorts the LMS substrings, which are then
// named, and the text of their names, at most half as long, is sorted the same way one level down;
// a second induction pass places every suffix from the sorted LMS suffixes. The levels halve, so
// the sort is linear. On data such as random bytes nearly all LMS substrings differ, and another
// level of induction over 32-bit symbols would spend its time on cache misses; there the reduced
// text is sorted by prefix doubling instead, which only touches the few suffixes still tied:
// sorted by their first symbol, the tied ones are ranked by the rank of the suffix h symbols on,
// for h = 1, 2, 4, ... Doubling is chosen when at most half of the LMS substrings share their name
// with another; it takes at most log n rounds, each O(t log t) for the t suffixes still tied.
#include "maker/suffix_sort.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace delta {

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

uint32_t FloorLog2(uint64_t x) {
    return 63 - std::countl_zero(x);
}

struct SortSpace {
    uint64_t* types;    // bit i set: suffix i is S-type, smaller than suffix i + 1
    uint32_t* buckets;  // one entry per symbol of the text being sorted
};

// A text to sort. `counts` holds each symbol's number of occurrences when there was room to keep
// them; otherwise each step that needs bucket bounds counts again.
template <typename Symbol>
struct SortText {
    const Symbol* symbols;
    uint32_t length;
    uint32_t alphabet;
    const uint32_t* counts;
};

// Prefetches run this many entries ahead of the scans, far enough to hide a miss to memory.
constexpr uint32_t kSortAhead = 24;

// The LMS positions among 64w .. 64w + 63, as bits: S-type after L-type. Position 0 counts as
// following an S-type, so it is never LMS.
uint64_t LmsBits(const uint64_t* types, uint64_t w) {
    const uint64_t before = w == 0 ? 1 : types[w - 1] >> 63;
    return types[w] & ~(types[w] << 1 | before);
}

uint64_t TypeWords(uint32_t n) {
    return (static_cast<uint64_t>(n) + 63) / 64;
}

void Clear(uint32_t* sa, uint64_t from, uint64_t to) {
    memset(sa + from, 0xFF, (to - from) * sizeof *sa);
}

template <typename Symbol>
void ClassifySuffixes(SortText<Symbol> text, uint64_t* types) {
    const Symbol* s = text.symbols;
    memset(types, 0, ((static_cast<uint64_t>(text.length) + 63) / 64) * sizeof *types);
    // The last suffix is greater than the empty one that follows it, so L-type.
    bool nextIsS = false;
    for (uint32_t i = text.length - 1; i-- > 0;) {
        const bool isS = s[i] < s[i + 1] || (s[i] == s[i + 1] && nextIsS);
        types[i >> 6] |= static_cast<uint64_t>(isS) << (i & 63);
        nextIsS = isS;
    }
}

// Leaves in buckets[c] the rank where symbol c's bucket starts (heads) or ends (tails).
template <typename Symbol>
void FindBuckets(SortText<Symbol> text, uint32_t* buckets, bool tails) {
    if (text.counts != nullptr) {
        memcpy(buckets, text.counts, static_cast<uint64_t>(text.alphabet) * sizeof *buckets);
    } else {
        memset(buckets, 0, static_cast<uint64_t>(text.alphabet) * sizeof *buckets);
        for (uint32_t i = 0; i < text.length; i++)
            buckets[text.symbols[i]]++;
    }
    uint32_t sum = 0;
    for (uint32_t c = 0; c < text.alphabet; c++) {
        sum += buckets[c];
        buckets[c] = tails ? sum : sum - buckets[c];
    }
}

// The scans below read, for each suffix met, the symbols before and at it, at a random place. Its
// rank is known a little ahead, so they are fetched early.
template <typename Symbol>
void PrefetchBefore(const Symbol* symbols, uint32_t suffix) {
    // An empty slot (or suffix 0) makes a harmless prefetch of the first symbol.
    __builtin_prefetch(symbols + (suffix - 1 < suffix ? suffix - 1 : 0));
}

// Places the L-type suffixes, in order, from the S-type ones already in place. Only LMS suffixes
// and L-type ones are met in this scan, and for both the suffix before is L-type exactly when its
// symbol is not smaller, so no type bit is read.
template <typename Symbol>
void InduceLTypes(SortText<Symbol> text, uint32_t* sa, uint32_t* heads) {
    const Symbol* s = text.symbols;
    const uint32_t n = text.length;
    // The empty suffix, smallest of all, induces the last one first.
    sa[heads[s[n - 1]]++] = n - 1;
    for (uint32_t i = 0; i < n; i++) {
        if (n - i > kSortAhead)
            PrefetchBefore(s, sa[i + kSortAhead]);
        const uint32_t j = sa[i];
        if (j == kEmpty || j == 0)
            continue;
        const Symbol c = s[j - 1];
        if (c >= s[j])
            sa[heads[c]++] = j - 1;
    }
}

// Places the S-type suffixes, scanning down. Suffix j - 1 is S-type when its symbol is smaller
// than j's, or equal and j is S-type; and j, met at rank i, is S-type exactly when i has reached
// the part of its bucket already given to S-type suffixes, since all of those are placed before
// the scan gets down to the bucket's L-type part.
//
// When asked to, it also gathers the LMS suffixes met (S-type j after L-type j - 1, so a larger
// symbol before), in order, at the end of sa: no rank at or above i is read or written again.
// Returns how many.
template <typename Symbol>
uint32_t InduceSTypes(SortText<Symbol> text, uint32_t* sa, uint32_t* tails, bool gatherLms) {
    const Symbol* s = text.symbols;
    uint32_t gathered = text.length;
    for (uint32_t i = text.length; i-- > 0;) {
        if (i >= kSortAhead)
            PrefetchBefore(s, sa[i - kSortAhead]);
        const uint32_t j = sa[i];
        if (j == kEmpty || j == 0)
            continue;
        const Symbol c = s[j - 1];
        const Symbol d = s[j];
        if (c < d || (c == d && i >= tails[d])) {
            sa[--tails[c]] = j - 1;
        } else if (gatherLms && c > d && i >= tails[d]) {
            sa[--gathered] = j;
        }
    }
    return text.length - gathered;
}

template <typename Symbol>
uint32_t InduceAll(SortText<Symbol> text, SortSpace space, uint32_t* sa, bool gatherLms) {
    FindBuckets(text, space.buckets, false);
    InduceLTypes(text, sa, space.buckets);
    FindBuckets(text, space.buckets, true);
    return InduceSTypes(text, sa, space.buckets, gatherLms);
}

// Names the sorted LMS substrings in sa[0..lmsCount) and gathers the names, in text order, at the
// end of sa. Returns the number of distinct names; groupStarts[name] receives the rank of the
// first substring with that name.
template <typename Symbol>
uint32_t NameLmsSubstrings(SortText<Symbol> text, const uint64_t* types, uint32_t* sa,
                           uint32_t lmsCount, uint32_t* groupStarts) {
    const uint32_t n = text.length;
    // LMS positions are at least two apart, so position / 2 gives each its own slot, which first
    // holds the length of its substring (up to and including the next LMS position). Equal
    // lengths and symbols make equal types too, so comparing symbols is enough. The substring
    // running into the end holds the end-of-text sentinel and equals no other: length 0.
    Clear(sa, lmsCount, n);
    uint32_t next = n;
    for (uint64_t w = TypeWords(n); w-- > 0;) {
        for (uint64_t bits = LmsBits(types, w); bits != 0;
             bits &= ~(uint64_t{1} << 63 >> std::countl_zero(bits))) {
            const uint32_t i = static_cast<uint32_t>(w * 64 + 63 - std::countl_zero(bits));
            sa[lmsCount + i / 2] = next == n ? 0 : next - i + 1;
            next = i;
        }
    }
    uint32_t names = 0;
    uint32_t previous = 0;
    uint32_t previousLength = 0;
    for (uint32_t i = 0; i < lmsCount; i++) {
        if (lmsCount - i > kSortAhead) {
            const uint32_t ahead = sa[i + kSortAhead];
            __builtin_prefetch(&sa[lmsCount + ahead / 2]);
            __builtin_prefetch(text.symbols + ahead);
        }
        const uint32_t position = sa[i];
        uint32_t* slot = &sa[lmsCount + position / 2];
        const uint32_t length = *slot;
        const bool same = length != 0 && length == previousLength &&
                          memcmp(text.symbols + position, text.symbols + previous,
                                 static_cast<uint64_t>(length) * sizeof(Symbol)) == 0;
        if (!same)
            groupStarts[names++] = i;
        previous = position;
        previousLength = length;
        *slot = names - 1;
    }
    uint32_t to = n;
    for (uint32_t i = n; i-- > lmsCount;) {
        if (sa[i] != kEmpty)
            sa[--to] = sa[i];
    }
    return names;
}

// Suffix sorting by doubling, for reduced texts whose symbols are nearly all distinct: sorting
// them by their first symbol leaves few ties, and ranking the tied ones by the rank of the
// suffix h symbols on, for h = 1, 2, 4 ..., settles those few quickly, where a further level of
// induction would again go through every suffix. Ranks are always consistent with the order of
// the suffixes, which is what lets a group be ranked with ranks other groups updated this round.

// Marks the first rank of a run of settled ranks; the low bits hold the run's length. Reduced
// texts are at most half of a text shorter than 2^32, so no rank reaches this bit.
constexpr uint32_t kSettledRun = 0x80000000u;

struct Doubling {
    uint32_t* sa;    // suffix numbers in order of their rank so far
    uint32_t* rank;  // per suffix: the last position of its group
    uint64_t h;      // the symbols every group shares
};

// A group of two or more shares h symbols, and the reduced text ends with a symbol found nowhere
// else, so suffix + h stays inside the text.
uint32_t KeyAt(Doubling d, uint32_t position) {
    return d.rank[d.sa[position] + d.h];
}

void SettleGroup(Doubling d, uint32_t first, uint32_t last) {
    for (uint64_t k = first; k <= last; k++)
        d.rank[d.sa[k]] = last;
    if (first == last)
        d.sa[first] = kSettledRun | 1;
}

// Few entries: take out the smallest key's entries, again and again.
void SplitBySelection(Doubling d, uint32_t first, uint32_t last) {
    while (first < last) {
        uint32_t smallest = KeyAt(d, first);
        uint32_t end = first + 1;  // [first, end) holds the smallest key seen so far
        for (uint32_t k = first + 1; k <= last; k++) {
            const uint32_t key = KeyAt(d, k);
            if (key > smallest)
                continue;
            if (key < smallest) {
                smallest = key;
                end = first;
            }
            std::swap(d.sa[k], d.sa[end++]);
        }
        SettleGroup(d, first, end - 1);
        first = end;
    }
    if (first == last)
        SettleGroup(d, first, first);
}

// Sorts positions first..last (one group) by key and ranks the parts, smaller keys first, so that
// every rank updated meanwhile is consistent. The pivot is a median of three, or the true median
// once `depth` runs out, which keeps the work O(g log g).
void SplitGroup(Doubling d, uint32_t first, uint32_t last, uint32_t depth) {
    while (last - first >= 8) {
        const uint32_t middle = first + (last - first) / 2;
        const bool exact = depth == 0;
        if (exact) {
            std::nth_element(
                d.sa + first, d.sa + middle, d.sa + last + 1,
                [d](uint32_t a, uint32_t b) { return d.rank[a + d.h] < d.rank[b + d.h]; });
        } else {
            depth--;
        }
        const uint32_t a = KeyAt(d, first), b = KeyAt(d, middle), c = KeyAt(d, last);
        const uint32_t pivot = exact ? b : std::max(std::min(a, b), std::min(std::max(a, b), c));
        uint32_t less = first, k = first, greater = last;
        while (k <= greater) {
            const uint32_t key = KeyAt(d, k);
            if (key < pivot)
                std::swap(d.sa[less++], d.sa[k++]);
            else if (key > pivot)
                std::swap(d.sa[k], d.sa[greater--]);
            else
                k++;
        }
        if (less > first)
            SplitGroup(d, first, less - 1, depth);
        SettleGroup(d, less, greater);
        if (greater == last)
            return;
        first = greater + 1;
    }
    SplitBySelection(d, first, last);
}

// Leaves in sa[0..length) the suffix numbers of the reduced text in order; rank holds, on entry,
// each suffix's group end after sorting by the first symbol.
void SortByDoubling(uint32_t* sa, uint32_t* rank, uint32_t length) {
    for (uint64_t h = 1; sa[0] != (kSettledRun | length); h *= 2) {
        const Doubling d = {sa, rank, h};
        uint32_t i = 0;
        while (i < length) {
            if (sa[i] & kSettledRun) {
                // Joined runs let the later rounds skip them in one step.
                const uint32_t start = i;
                while (i < length && (sa[i] & kSettledRun))
                    i += sa[i] & ~kSettledRun;
                sa[start] = kSettledRun | (i - start);
                continue;
            }
            const uint32_t last = rank[sa[i]];
            SplitGroup(d, i, last, 2 * FloorLog2(last - i + 1));
            i = last + 1;
        }
    }
    for (uint32_t i = 0; i < length; i++) {
        if (length - i > kSortAhead)
            __builtin_prefetch(&sa[rank[i + kSortAhead]], 1);
        sa[rank[i]] = i;
    }
}

// Whether doubling beats another level of induction: when at most half of the LMS substrings
// share their name with another.
bool FewTies(const uint32_t* groupStarts, uint32_t names, uint32_t lmsCount) {
    uint64_t tied = 0;
    for (uint32_t c = 0; c < names; c++) {
        const uint32_t size = (c + 1 < names ? groupStarts[c + 1] : lmsCount) - groupStarts[c];
        tied += size > 1 ? size : 0;
    }
    return tied * 2 <= lmsCount;
}

// Orders the reduced text's suffixes by their first symbol, each rank its group's end, and
// doubles from there. groupStarts[c] is where symbol c's group starts.
void SortReducedByDoubling(const uint32_t* reduced, uint32_t* rank, uint32_t length,
                           uint32_t* groupStarts, uint32_t* sa) {
    for (uint32_t j = 0; j < length; j++) {
        if (length - j > kSortAhead)
            __builtin_prefetch(&groupStarts[reduced[j + kSortAhead]]);
        sa[groupStarts[reduced[j]]++] = j;
    }
    // Each group start has moved to the group's end.
    for (uint32_t j = 0; j < length; j++) {
        if (length - j > kSortAhead)
            __builtin_prefetch(&groupStarts[reduced[j + kSortAhead]]);
        rank[j] = groupStarts[reduced[j]] - 1;
    }
    // Singled out already: settled now, so that the first round skips them without looking up
    // their ranks one after another.
    for (uint32_t c = 0, start = 0; start < length; start = groupStarts[c++]) {
        if (groupStarts[c] - start == 1)
            sa[start] = kSettledRun | 1;
    }
    SortByDoubling(sa, rank, length);
}

template <typename Symbol>
void SortSuffixes(SortText<Symbol> text, SortSpace space, uint32_t* sa);

void SortReducedByInduction(const uint32_t* reduced, uint32_t length, uint32_t names,
                            SortSpace space, uint32_t* sa, uint32_t lmsCount) {
    // Between the deeper level's suffix array and its text there is often room for its symbol
    // counts, which saves recounting them at every step there.
    uint32_t* counts = nullptr;
    if (length - 2 * static_cast<uint64_t>(lmsCount) >= names) {
        counts = sa + lmsCount;
        memset(counts, 0, static_cast<uint64_t>(names) * sizeof *counts);
        for (uint32_t i = 0; i < lmsCount; i++)
            counts[reduced[i]]++;
    }
    SortSuffixes(SortText<uint32_t>{reduced, lmsCount, names, counts}, space, sa);
}

// Sorts the LMS suffixes given their substrings' names at the end of sa; leaves their positions,
// in order, in sa[0..lmsCount).
template <typename Symbol>
void SortLmsSuffixes(SortText<Symbol> text, uint32_t names, SortSpace space, uint32_t* sa,
                     uint32_t lmsCount) {
    uint32_t* reduced = sa + text.length - lmsCount;
    if (FewTies(space.buckets, names, lmsCount)) {
        SortReducedByDoubling(reduced, reduced, lmsCount, space.buckets, sa);
    } else {
        SortReducedByInduction(reduced, text.length, names, space, sa, lmsCount);
    }
    // The deeper level reused the type bits; the reduced text is no longer needed, so its room
    // takes the LMS positions that its suffix numbers stand for.
    ClassifySuffixes(text, space.types);
    uint32_t count = 0;
    for (uint64_t w = 0; w < TypeWords(text.length); w++) {
        for (uint64_t bits = LmsBits(space.types, w); bits != 0; bits &= bits - 1)
            reduced[count++] = static_cast<uint32_t>(w * 64 + std::countr_zero(bits));
    }
    for (uint32_t i = 0; i < lmsCount; i++) {
        if (lmsCount - i > kSortAhead)
            __builtin_prefetch(&reduced[sa[i + kSortAhead]]);
        sa[i] = reduced[sa[i]];
    }
}

template <typename Symbol>
void SortSuffixes(SortText<Symbol> text, SortSpace space, uint32_t* sa) {
    const uint32_t n = text.length;
    if (n == 1) {
        sa[0] = 0;
        return;
    }
    ClassifySuffixes(text, space.types);
    Clear(sa, 0, n);
    FindBuckets(text, space.buckets, true);
    for (uint64_t w = TypeWords(n); w-- > 0;) {
        for (uint64_t bits = LmsBits(space.types, w); bits != 0; bits &= bits - 1) {
            const uint32_t i = static_cast<uint32_t>(w * 64 + std::countr_zero(bits));
            sa[--space.buckets[text.symbols[i]]] = i;
        }
    }
    const uint32_t lmsCount = InduceAll(text, space, sa, true);
    memmove(sa, sa + n - lmsCount, static_cast<uint64_t>(lmsCount) * sizeof *sa);
    // Without LMS suffixes the empty suffix alone induced everything: sa is final.
    if (lmsCount == 0)
        return;
    const uint32_t names = NameLmsSubstrings(text, space.types, sa, lmsCount, space.buckets);
    // Distinct substrings are already sorted as suffixes.
    if (names < lmsCount)
        SortLmsSuffixes(text, names, space, sa, lmsCount);
    Clear(sa, lmsCount, n);
    FindBuckets(text, space.buckets, true);
    // Backwards, so that no suffix lands on one not yet moved.
    for (uint32_t i = lmsCount; i-- > 0;) {
        const uint32_t j = sa[i];
        sa[i] = kEmpty;
        sa[--space.buckets[text.symbols[j]]] = j;
    }
    InduceAll(text, space, sa, false);
}

// The type bits of the longest text, and the buckets of the largest alphabet, which below the
// top level is at most half the length.
uint64_t BucketEntries(uint32_t n) {
    return n / 2 + 1 > 256 ? n / 2 + 1 : 256;
}

}  // namespace

uint64_t SuffixSortSpaceBytes(uint32_t length) {
    return TypeWords(length) * 8 + BucketEntries(length) * 4;
}

void SortByteSuffixes(const uint8_t* bytes, uint32_t length, void* workspace, uint32_t* sa) {
    SortSpace space;
    space.types = static_cast<uint64_t*>(workspace);
    space.buckets = reinterpret_cast<uint32_t*>(space.types + TypeWords(length));
    uint32_t counts[256] = {};
    for (uint32_t i = 0; i < length; i++)
        counts[bytes[i]]++;
    SortSuffixes(SortText<uint8_t>{bytes, length, 256, counts}, space, sa);
}

}  // namespace delta
