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
// The suffix array is sorted by SA-IS, with prefix doubling where that is quicker (see
// suffix_sort.cpp).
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
#include "maker/suffix_sort.h"

namespace delta {

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------------------------
// Memory.

Status Allocate(SuffixMatcher* m, void** block, uint64_t size, OnFailure onFailure) {
    return AllocateBlock(m->context, block, size, 95, onFailure);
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
    return delta::CommonPrefix(a, b, std::min({limit, aLength, bLength}), known);
}

// ---------------------------------------------------------------------------------------------
// The suffix array.

Status BuildSuffixArray(SuffixMatcher* m, OnFailure onFailure) {
    const uint32_t n = m->oldLength;
    void* block;
    Status status = Allocate(m, &block, static_cast<uint64_t>(n) * sizeof(uint32_t), onFailure);
    if (status != 0)
        return status;
    m->suffixes = static_cast<uint32_t*>(block);
    status = Allocate(m, &block, SuffixSortSpaceBytes(n), onFailure);
    if (status != 0)
        return status;
    SortByteSuffixes(m->oldBase, n, block, m->suffixes);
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
    layout.sortSpaceBytes = SuffixSortSpaceBytes(sized->oldLength);
    layout.prefixBytes = ((uint64_t{1} << sized->prefixBits) + 1) * 4;
    layout.filterBytes = (static_cast<uint64_t>(sized->filterLines) + 1) * kFilterLineWords * 8;
    layout.minimaBytes = static_cast<uint64_t>(sized->blockCount) * sized->levelCount * 4;
    return layout;
}

Status AllocateQueryTables(SuffixMatcher* m, OnFailure onFailure) {
    const Layout layout = LayoutFor(m);
    void* block;
    Status status = Allocate(m, &block, layout.prefixBytes, onFailure);
    if (status != 0)
        return status;
    m->prefixStarts = static_cast<uint32_t*>(block);
    status = Allocate(m, &block, layout.filterBytes, onFailure);
    if (status != 0)
        return status;
    m->filterBlock = block;
    const uintptr_t lineBytes = kFilterLineWords * 8;
    m->filter = reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(block) + lineBytes - 1) /
                                            lineBytes * lineBytes);
    status = Allocate(m, &block, layout.minimaBytes, onFailure);
    if (status != 0)
        return status;
    m->blockMinima = static_cast<uint32_t*>(block);
    return 0;
}

}  // namespace

Status BuildSuffixMatcher(RunContext* context, SuffixMatcher* matcher, const uint8_t* oldBase,
                          uint32_t oldLength, OnFailure onFailure) {
    *matcher = {};
    matcher->context = context;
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
        ReleaseSuffixMatcher(matcher);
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

void ReleaseSuffixMatcher(SuffixMatcher* matcher) {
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

}  // namespace delta
