// The suffix-array matcher.
//
// What it answers. From a position of NEW onwards, the greedy difference search wants the first
// position where a run of at least kMinMatch bytes also occurs in OLD, and there the longest such
// run (cut off by the ends of OLD and NEW) and, among equally long ones, the lowest offset. The
// literal index answers by walking chains of equal keys, so its cost grows with how often a key
// repeats: quadratic on zeros or periodic data. This matcher gives the same answers at a cost that
// depends on the lengths only.
//
// The structure, built once over OLD:
//   - the suffix array: the offsets of OLD in the lexicographic order of the suffixes there;
//   - the prefix table: for the leading bits of a suffix (up to three bytes), the rank where the
//     suffixes with those bits start, so that a search begins inside that range;
//   - the filter: a Bloom filter of every kMinMatch-byte run of OLD;
//   - the block minima: for blocks of 128 ranks, the lowest offset over 1, 2, 4, ... blocks.
//
// A query. At each position the kMinMatch bytes there are hashed and looked up in the filter, one
// cache line that the scan fetches 32 positions ahead. A position whose run is nowhere in OLD is
// thus rejected for a few instructions; when NEW is unrelated to OLD that is nearly every
// position, and only about 2.3% get further. Those are searched for in the suffix array: a binary
// search within the prefix range finds where the suffix of NEW would be inserted, comparing each
// probe from the common prefix that both bounds already share with NEW (every suffix between the
// bounds shares at least the smaller of the two). The longest match is the longer of the common
// prefixes with the two neighbours of that place. The suffixes that share that many bytes form
// one range of ranks around it, whose ends are found by galloping outwards and bisecting; the
// lowest offset is the minimum of the suffix array over that range, from the block minima for
// the whole blocks inside and from two scans of at most 128 ranks at its ends.
//
// Why near-linear. A probe compares at most one byte more than the common prefix it meets. At a
// position whose longest match is shorter than kMinMatch, the probes compare at most kMinMatch
// bytes each, so the position costs O(log n). At a position with a match of L bytes, the search
// costs O((L + 1) log n), and the scan resumes L bytes further on, so all such positions together
// cost O(m log n). A whole pass over NEW is therefore O(m log n), however repetitive OLD and NEW
// are: nothing ever walks a list of equal keys.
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
//
// Memory, in bytes per byte of OLD (OLD itself not counted): 4 for the suffix array; while
// sorting, a workspace of 1/8 for the suffix types and 2 for the bucket bounds of the deeper
// levels (whose alphabets are at most half their length), given back before the query tables are
// taken: at most 1/2 for the prefix table (0.28 at 30 MB), 1 for the filter and 4 log2(n/128) / 128
// for the block minima (0.56 at 30 MB). The peak is therefore about 6.1 bytes per byte of OLD,
// plus a few kilobytes of fixed tables, at any size of OLD up to 4 GiB - 1.
//
// Not kept: an LCP array would find the ends of a long range of equal matches without touching
// OLD, which helps only very repetitive data, but costs another 4 bytes per byte while it is
// built and a slower build for every OLD.
//
// Measured on a 30 MB OLD (-O2, one core of a shared virtual machine, where a cache miss costs
// 10 to 20 ns): the build takes about 3 s for random bytes, prose or binaries, and a fraction of
// that for zeros or periodic data; most of it is the induction passes at the top level and the
// level below. A greedy pass over an unrelated 30 MB NEW takes about 1.4 s; over an edited copy
// from 0.05 s (random bytes, few edits) to 2 s (prose, an edit every 50 bytes), and about 5 s when
// every stretch between two edits occurs thousands of times in OLD.
#include "maker/suffix_matcher.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"
#include "maker/byte_compare.h"

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------
// Memory.

Status Allocate(void** block, uint64_t size, OnFailure onFailure) {
    return AllocateBlock(block, size, 95, onFailure);
}

void Release(void* block) {
    if (block != nullptr)
        DosFreeMem(block);
}

// ---------------------------------------------------------------------------------------------
// Byte comparison.

uint32_t FloorLog2(uint64_t x) {
    return 63 - std::countl_zero(x);
}

// The common prefix of a[0..aLength) and b[0..bLength), at most `limit`, given that the first
// `known` bytes are equal.
uint32_t CommonPrefix(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength,
                      uint32_t known, uint32_t limit) {
    return ::CommonPrefix(a, b, std::min({limit, aLength, bLength}), known);
}

// ---------------------------------------------------------------------------------------------
// Suffix sorting by induction (SA-IS).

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

// The sort's workspace: the type bits of the longest text, and the buckets of the largest
// alphabet, which below the top level is at most half the length.
uint64_t BucketEntries(uint32_t n) {
    return n / 2 + 1 > 256 ? n / 2 + 1 : 256;
}
uint64_t SortSpaceBytes(uint32_t n) {
    return TypeWords(n) * 8 + BucketEntries(n) * 4;
}

Status BuildSuffixArray(SuffixMatcher* m, OnFailure onFailure) {
    const uint32_t n = m->oldLength;
    void* block;
    Status status = Allocate(&block, static_cast<uint64_t>(n) * sizeof(uint32_t), onFailure);
    if (status != 0)
        return status;
    m->suffixes = static_cast<uint32_t*>(block);
    status = Allocate(&block, SortSpaceBytes(n), onFailure);
    if (status != 0)
        return status;
    SortSpace space;
    space.types = static_cast<uint64_t*>(block);
    space.buckets = reinterpret_cast<uint32_t*>(space.types + TypeWords(n));
    uint32_t counts[256] = {};
    for (uint32_t i = 0; i < n; i++)
        counts[m->oldBase[i]]++;
    SortSuffixes(SortText<uint8_t>{m->oldBase, n, 256, counts}, space, m->suffixes);
    DosFreeMem(block);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Prefix ranges: the leading bits of a suffix (three bytes, cut to prefixBits) give the ranks
// where suffixes with those bits start. Short suffixes count as padded with zero bytes, which
// keeps the bits in rank order.

// The table builds and the scan of NEW fetch this many positions ahead.
constexpr uint32_t kPrefetchDistance = 32;

uint32_t ChoosePrefixBits(uint32_t n) {
    // At most half a byte per byte of OLD, within the three bytes there are.
    uint32_t bits = 8;
    while (bits < 24 && (uint64_t{4} << (bits + 1)) <= n / 2)
        bits++;
    return bits;
}

uint32_t PrefixKey(const uint8_t* p, uint64_t available, uint32_t bits) {
    uint32_t value = static_cast<uint32_t>(p[0]) << 16;
    if (available > 1)
        value |= static_cast<uint32_t>(p[1]) << 8;
    if (available > 2)
        value |= p[2];
    return value >> (24 - bits);
}

void FillPrefixStarts(SuffixMatcher* m) {
    const uint64_t keys = uint64_t{1} << m->prefixBits;
    uint32_t* starts = m->prefixStarts;
    memset(starts, 0, (keys + 1) * sizeof *starts);
    // Three bytes at a time, rolling; the last suffixes count as padded with zero bytes.
    const uint32_t n = m->oldLength;
    const uint8_t* old = m->oldBase;
    uint32_t window = PrefixKey(old, n, 24);
    for (uint32_t i = 0; i < n; i++) {
        if (n - i > kPrefetchDistance + 2)
            __builtin_prefetch(&starts[PrefixKey(old + i + kPrefetchDistance, 3, m->prefixBits)]);
        starts[(window >> (24 - m->prefixBits)) + 1]++;
        const uint32_t incoming = n - i > 3 ? old[i + 3] : 0;
        window = (window << 8 | incoming) & 0xFFFFFF;
    }
    for (uint64_t k = 0; k < keys; k++)
        starts[k + 1] += starts[k];
}

// ---------------------------------------------------------------------------------------------
// The filter: a Bloom filter of OLD's kMinMatch-byte runs, eight bits per byte of OLD in lines of
// 512 bits, five bits per run in one line so that a test costs one cache miss. That leaves about
// 2.3% of unrelated runs passing, against 3.7% for three bits of one 64-bit word.

uint64_t GramAt(const uint8_t* p, uint64_t available) {
    if (available >= 8)
        return LoadLittle64(p) & 0x00FFFFFFFFFFFFFFull;
    uint64_t gram = 0;
    for (uint32_t i = 0; i < kMinMatch; i++)
        gram |= static_cast<uint64_t>(p[i]) << (8 * i);
    return gram;
}

uint64_t MixGram(uint64_t gram) {
    gram *= 0x9E3779B97F4A7C15ull;
    gram ^= gram >> 29;
    gram *= 0xBF58476D1CE4E5B9ull;
    return gram ^ (gram >> 32);
}

constexpr uint32_t kFilterLineWords = 8;
constexpr uint32_t kFilterProbes = 5;

// The line from the high half of the hash, the bits within it from the low 45 bits.
uint64_t* FilterLine(const SuffixMatcher* m, uint64_t hash) {
    const uint64_t line = ((hash >> 32) * m->filterLines) >> 32;
    return m->filter + line * kFilterLineWords;
}

uint32_t FilterBit(uint64_t hash, uint32_t probe) {
    return (hash >> (9 * probe)) & 511;
}

void FillFilter(SuffixMatcher* m) {
    memset(m->filter, 0, static_cast<uint64_t>(m->filterLines) * kFilterLineWords * 8);
    // Each run's hash is taken kPrefetchDistance runs early, to fetch its word, and kept until
    // its turn in a ring.
    const uint32_t runs = m->oldLength - kMinMatch + 1;
    uint64_t ring[kPrefetchDistance];
    // 64 bits wide: for an OLD within kPrefetchDistance runs of 4 GiB the bound would wrap.
    for (uint64_t i = 0; i < uint64_t{runs} + kPrefetchDistance; i++) {
        uint64_t* slot = &ring[i % kPrefetchDistance];
        if (i >= kPrefetchDistance) {
            uint64_t* line = FilterLine(m, *slot);
            for (uint32_t probe = 0; probe < kFilterProbes; probe++) {
                const uint32_t bit = FilterBit(*slot, probe);
                line[bit / 64] |= uint64_t{1} << (bit % 64);
            }
        }
        if (i < runs) {
            *slot = MixGram(GramAt(m->oldBase + i, m->oldLength - i));
            __builtin_prefetch(FilterLine(m, *slot), 1);
        }
    }
}

bool FilterMayHold(const SuffixMatcher* m, uint64_t hash) {
    const uint64_t* line = FilterLine(m, hash);
    for (uint32_t probe = 0; probe < kFilterProbes; probe++) {
        const uint32_t bit = FilterBit(hash, probe);
        if (((line[bit / 64] >> (bit % 64)) & 1) == 0)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lowest offsets of rank ranges: a sparse table over blocks of kBlock ranks, scanning the ranks at
// the two ends.

constexpr uint32_t kBlock = 128;

void FillBlockMinima(SuffixMatcher* m) {
    uint32_t* row = m->blockMinima;
    for (uint32_t b = 0; b < m->blockCount; b++) {
        const uint64_t first = static_cast<uint64_t>(b) * kBlock;
        const uint64_t end = first + kBlock < m->oldLength ? first + kBlock : m->oldLength;
        uint32_t lowest = kEmpty;
        for (uint64_t r = first; r < end; r++)
            lowest = m->suffixes[r] < lowest ? m->suffixes[r] : lowest;
        row[b] = lowest;
    }
    for (uint32_t level = 1; level < m->levelCount; level++) {
        const uint32_t* below = row;
        row += m->blockCount;
        const uint64_t half = uint64_t{1} << (level - 1);
        for (uint32_t b = 0; b < m->blockCount; b++) {
            const uint32_t other = b + half < m->blockCount ? below[b + half] : kEmpty;
            row[b] = below[b] < other ? below[b] : other;
        }
    }
}

uint32_t ScanLowest(const uint32_t* suffixes, uint32_t first, uint32_t last) {
    uint32_t lowest = kEmpty;
    for (uint64_t r = first; r <= last; r++)
        lowest = suffixes[r] < lowest ? suffixes[r] : lowest;
    return lowest;
}

uint32_t LowestOffset(const SuffixMatcher* m, uint32_t first, uint32_t last) {
    const uint32_t firstBlock = first / kBlock;
    const uint32_t lastBlock = last / kBlock;
    if (lastBlock - firstBlock < 2)
        return ScanLowest(m->suffixes, first, last);
    uint32_t lowest = ScanLowest(m->suffixes, first, (firstBlock + 1) * kBlock - 1);
    const uint32_t tail = ScanLowest(m->suffixes, lastBlock * kBlock, last);
    lowest = tail < lowest ? tail : lowest;
    const uint32_t from = firstBlock + 1;
    const uint32_t to = lastBlock - 1;
    const uint32_t level = FloorLog2(to - from + 1);
    const uint32_t* row = m->blockMinima + static_cast<uint64_t>(level) * m->blockCount;
    const uint32_t a = row[from];
    const uint32_t b = row[to + 1 - (uint32_t{1} << level)];
    lowest = a < lowest ? a : lowest;
    return b < lowest ? b : lowest;
}

// ---------------------------------------------------------------------------------------------
// Queries.

struct Pattern {
    const uint8_t* bytes;
    uint32_t length;
};

uint32_t SharedWith(const SuffixMatcher* m, Pattern pattern, uint32_t rank, uint32_t known,
                    uint32_t limit) {
    const uint32_t offset = m->suffixes[rank];
    return CommonPrefix(pattern.bytes, pattern.length, m->oldBase + offset, m->oldLength - offset,
                        known, limit);
}

// The searches below are chains of probes, each a rank and then the OLD bytes of its suffix, both
// usually cache misses. Each step fetches what either outcome probes next: the suffix one step
// ahead (whose rank the step before fetched) and the ranks two steps ahead.
void PrefetchRank(const SuffixMatcher* m, int64_t rank) {
    __builtin_prefetch(m->suffixes + rank);
}

void PrefetchSuffix(const SuffixMatcher* m, int64_t rank, uint32_t at) {
    const uint32_t offset = m->suffixes[rank];
    __builtin_prefetch(m->oldBase + (m->oldLength - offset > at ? offset + at : offset));
}

// For a bisection of the ranks [first, end): fetch the probe of each half, and the ranks of the
// probes of its halves.
void PrefetchHalves(const SuffixMatcher* m, int64_t first, int64_t mid, int64_t end, uint32_t at) {
    if (first < mid) {
        const int64_t left = first + (mid - first) / 2;
        PrefetchSuffix(m, left, at);
        PrefetchRank(m, first + (left - first) / 2);
        PrefetchRank(m, left + 1 + (mid - left - 1) / 2);
    }
    if (mid + 1 < end) {
        const int64_t right = mid + 1 + (end - mid - 1) / 2;
        PrefetchSuffix(m, right, at);
        PrefetchRank(m, mid + 1 + (right - mid - 1) / 2);
        PrefetchRank(m, right + 1 + (end - right - 1) / 2);
    }
}

struct Insertion {
    uint32_t rank;  // the first rank in the range whose suffix is not smaller than the pattern
    uint32_t sharedBefore;  // the common prefix with the suffix at rank - 1
    uint32_t sharedAt;      // the common prefix with the suffix at rank
};

// Binary search with the common prefixes of both bounds: every suffix between them shares at
// least the smaller of the two with the pattern, so comparing starts there.
Insertion FindInsertion(const SuffixMatcher* m, Pattern pattern, uint32_t lo, uint32_t hi) {
    Insertion found = {lo, 0, 0};
    uint32_t end = hi;
    while (found.rank < end) {
        const uint32_t mid = found.rank + (end - found.rank) / 2;
        const uint32_t known =
            found.sharedBefore < found.sharedAt ? found.sharedBefore : found.sharedAt;
        PrefetchHalves(m, found.rank, mid, end, known);
        const uint32_t offset = m->suffixes[mid];
        const uint32_t suffixLength = m->oldLength - offset;
        const uint32_t shared = SharedWith(m, pattern, mid, known, kEmpty);
        const bool suffixSmaller =
            shared == suffixLength
                ? shared < pattern.length
                : shared < pattern.length && m->oldBase[offset + shared] < pattern.bytes[shared];
        if (suffixSmaller) {
            found.rank = mid + 1;
            found.sharedBefore = shared;
        } else {
            end = mid;
            found.sharedAt = shared;
        }
    }
    return found;
}

bool Shares(const SuffixMatcher* m, Pattern pattern, uint32_t rank, uint32_t length) {
    return SharedWith(m, pattern, rank, 0, length) == length;
}

// The lowest rank in [lo, known] whose suffix shares `length` bytes with the pattern, given that
// the suffix at `known` does: gallop away from it, then bisect.
uint32_t FirstSharing(const SuffixMatcher* m, Pattern pattern, uint32_t lo, uint32_t known,
                      uint32_t length) {
    int64_t good = known;
    int64_t bad = static_cast<int64_t>(lo) - 1;
    for (int64_t step = 1; good - step > bad; step *= 2) {
        // The next probes, should this one share too.
        if (good - 3 * step > bad)
            PrefetchSuffix(m, good - 3 * step, 0);
        if (good - 7 * step > bad)
            PrefetchRank(m, good - 7 * step);
        if (!Shares(m, pattern, static_cast<uint32_t>(good - step), length)) {
            bad = good - step;
            break;
        }
        good -= step;
    }
    // The first sharing rank in [bad + 1, good].
    int64_t first = bad + 1;
    while (first < good) {
        const int64_t mid = first + (good - first) / 2;
        PrefetchHalves(m, first, mid, good, 0);
        if (Shares(m, pattern, static_cast<uint32_t>(mid), length))
            good = mid;
        else
            first = mid + 1;
    }
    return static_cast<uint32_t>(good);
}

// The highest rank in [known, last] whose suffix shares `length` bytes with the pattern.
uint32_t LastSharing(const SuffixMatcher* m, Pattern pattern, uint32_t known, uint32_t last,
                     uint32_t length) {
    int64_t good = known;
    int64_t bad = static_cast<int64_t>(last) + 1;
    for (int64_t step = 1; good + step < bad; step *= 2) {
        if (good + 3 * step < bad)
            PrefetchSuffix(m, good + 3 * step, 0);
        if (good + 7 * step < bad)
            PrefetchRank(m, good + 7 * step);
        if (!Shares(m, pattern, static_cast<uint32_t>(good + step), length)) {
            bad = good + step;
            break;
        }
        good += step;
    }
    // The first rank in [good + 1, bad] that does not share, less one.
    int64_t first = good + 1;
    while (first < bad) {
        const int64_t mid = first + (bad - first) / 2;
        PrefetchHalves(m, first, mid, bad, 0);
        if (Shares(m, pattern, static_cast<uint32_t>(mid), length))
            first = mid + 1;
        else
            bad = mid;
    }
    return static_cast<uint32_t>(first - 1);
}

// The longest run of OLD that starts the pattern, and its lowest offset, when at least kMinMatch.
bool LongestMatch(const SuffixMatcher* m, Pattern pattern, Match* match) {
    const uint32_t key = PrefixKey(pattern.bytes, pattern.length, m->prefixBits);
    const uint32_t lo = m->prefixStarts[key];
    const uint32_t hi = m->prefixStarts[key + 1];
    if (lo == hi)
        return false;
    // Outside [lo, hi) suffixes differ within the first three bytes, too early to matter.
    const Insertion at = FindInsertion(m, pattern, lo, hi);
    const uint32_t before = at.rank > lo ? at.sharedBefore : 0;
    const uint32_t after = at.rank < hi ? at.sharedAt : 0;
    const uint32_t length = before > after ? before : after;
    if (length < kMinMatch)
        return false;
    const uint32_t first =
        before == length ? FirstSharing(m, pattern, lo, at.rank - 1, length) : at.rank;
    const uint32_t last =
        after == length ? LastSharing(m, pattern, at.rank, hi - 1, length) : at.rank - 1;
    match->offset = LowestOffset(m, first, last);
    match->length = length;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sizes.

struct Layout {
    uint64_t suffixBytes;
    uint64_t sortSpaceBytes;
    uint64_t prefixBytes;
    uint64_t filterBytes;
    uint64_t minimaBytes;
};

void Size(SuffixMatcher* m) {
    const uint64_t n = m->oldLength;
    m->prefixBits = ChoosePrefixBits(m->oldLength);
    m->filterLines = static_cast<uint32_t>((n + 63) / 64);
    m->blockCount = static_cast<uint32_t>((n + kBlock - 1) / kBlock);
    m->levelCount = FloorLog2(m->blockCount) + 1;
}

// The filter's block has room to start its lines on a cache-line boundary.
Layout LayoutFor(const SuffixMatcher* sized) {
    Layout layout;
    layout.suffixBytes = static_cast<uint64_t>(sized->oldLength) * 4;
    layout.sortSpaceBytes = SortSpaceBytes(sized->oldLength);
    layout.prefixBytes = ((uint64_t{1} << sized->prefixBits) + 1) * 4;
    layout.filterBytes = (static_cast<uint64_t>(sized->filterLines) + 1) * kFilterLineWords * 8;
    layout.minimaBytes = static_cast<uint64_t>(sized->blockCount) * sized->levelCount * 4;
    return layout;
}

Status AllocateQueryTables(SuffixMatcher* m, OnFailure onFailure) {
    const Layout layout = LayoutFor(m);
    void* block;
    Status status = Allocate(&block, layout.prefixBytes, onFailure);
    if (status != 0)
        return status;
    m->prefixStarts = static_cast<uint32_t*>(block);
    status = Allocate(&block, layout.filterBytes, onFailure);
    if (status != 0)
        return status;
    m->filterBlock = block;
    const uintptr_t lineBytes = kFilterLineWords * 8;
    m->filter = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(block) + lineBytes - 1) /
                                            lineBytes * lineBytes);
    status = Allocate(&block, layout.minimaBytes, onFailure);
    if (status != 0)
        return status;
    m->blockMinima = static_cast<uint32_t*>(block);
    return 0;
}

}  // namespace

Status BuildSuffixMatcher(SuffixMatcher* matcher, const uint8_t* oldBase, uint32_t oldLength,
                          OnFailure onFailure) {
    *matcher = {};
    matcher->oldBase = oldBase;
    matcher->oldLength = oldLength;
    // Too short to hold a run: no position of NEW can match, and nothing is needed.
    if (oldLength < kMinMatch)
        return 0;
    Size(matcher);
    Status status = BuildSuffixArray(matcher, onFailure);
    if (status == 0)
        status = AllocateQueryTables(matcher, onFailure);
    if (status != 0) {
        FreeSuffixMatcher(matcher);
        return status;
    }
    FillPrefixStarts(matcher);
    FillFilter(matcher);
    FillBlockMinima(matcher);
    return 0;
}

bool FindNextSuffixMatch(const void* state, const uint8_t* newBase, uint32_t newLength,
                         uint32_t from, Match* match) {
    const SuffixMatcher* m = static_cast<const SuffixMatcher*>(state);
    if (m->filter == nullptr || newLength < kMinMatch)
        return false;
    const uint32_t lastStart = newLength - kMinMatch;
    for (uint32_t cur = from; cur <= lastStart; cur++) {
        if (lastStart - cur >= kPrefetchDistance) {
            const uint32_t ahead = cur + kPrefetchDistance;
            __builtin_prefetch(FilterLine(m, MixGram(GramAt(newBase + ahead, newLength - ahead))));
        }
        if (!FilterMayHold(m, MixGram(GramAt(newBase + cur, newLength - cur))))
            continue;
        if (LongestMatch(m, {newBase + cur, newLength - cur}, match)) {
            match->position = cur;
            return true;
        }
    }
    return false;
}

void FreeSuffixMatcher(SuffixMatcher* matcher) {
    Release(matcher->suffixes);
    Release(matcher->prefixStarts);
    Release(matcher->filterBlock);
    Release(matcher->blockMinima);
    matcher->suffixes = nullptr;
    matcher->prefixStarts = nullptr;
    matcher->filter = nullptr;
    matcher->filterBlock = nullptr;
    matcher->blockMinima = nullptr;
}

uint64_t SuffixMatcherPeakBytes(uint32_t oldLength) {
    if (oldLength < kMinMatch)
        return 0;
    SuffixMatcher sized = {};
    sized.oldLength = oldLength;
    Size(&sized);
    const Layout layout = LayoutFor(&sized);
    const uint64_t queryTables = layout.prefixBytes + layout.filterBytes + layout.minimaBytes;
    return layout.suffixBytes +
           (layout.sortSpaceBytes > queryTables ? layout.sortSpaceBytes : queryTables);
}
