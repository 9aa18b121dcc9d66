// The gram matcher.
//
// What it answers is what every matcher answers (see match.h): from a position of NEW onwards, the
// first position with a match of at least kMinMatch bytes in OLD, there the longest such match (cut
// off by the ends of OLD and NEW) and, among equally long ones, the lowest offset. The suffix-array
// matcher answers in near-linear time whatever the data, but sorting the suffixes of OLD takes
// seconds for tens of megabytes; one pass that hashes every gram of OLD takes a fraction of that,
// and on ordinary data the chains it builds answer about as fast. So the chains answer first, and
// the suffix array is built only when the chains turn out too costly for the data at hand.
//
// The first index. Every position p of OLD with p + kMinMatch <= n is chained by a hash of its
// kMinMatch bytes. The chains lie one after the other in one array, each in ascending order, and a
// slot holds where its chain starts and 32 marks, a bit per gram in the chain chosen by further
// bits of its hash. A walk reads its chain in sequence and asks for the byte of OLD it will compare
// a few entries ahead, so that the misses on OLD overlap instead of following one another. On a
// large OLD, when threads are allowed, up to kMostBuilders builders share the positions
// (gram_index.cpp tells how).
//
// A gram whose bit is missing from its slot's marks is nowhere in OLD: its chain holds only other
// grams that share the slot and is as good as empty. With the 8 grams a slot holds on average,
// that rules out most grams that are absent, from the slot alone.
//
// Why the chains answer exactly. An offset with a match at the query's position agrees with NEW in
// the query's first gram, so it is in that gram's chain; a chain also holds grams that only share
// the hash, whose common prefix with NEW is then shorter than kMinMatch and which are never taken.
// For each entry the common prefix with NEW is measured in full (eight bytes at a time, cut at
// both ends), and an entry replaces the best only when its match is strictly longer: walked in
// ascending order, the best is then the lowest offset of the longest match.
//
// Shorter chains. Once the best match is L bytes long, any longer one agrees with NEW's first
// L + 1 bytes, so it holds each gram inside them at the same distance from its start: the chain of
// any such gram holds every longer match, its entries shifted by that distance. The walk may go on
// along whichever of these chains is shortest (the slots' lengths tell; a few grams spread over the
// match are weighed) instead of what is left of its chain, from that chain's head. Ties still go to
// the lowest offset: every offset whose match is longer than the best was when a chain was chosen
// lies in that chain, whose walk is ascending, so when the walk leaves a chain no unseen offset
// has a match as long as the best at a lower offset, and only longer matches remain to be found.
// A longer match must also agree in the byte that ended the best one, which is looked at first.
// Such a proof is short when some gram near the end of the match is rare in OLD, as in most data;
// when all of them are frequent, as in text, a second index of kLongGram-byte grams, built the same
// way, gives far shorter chains to choose from for matches of kLongGram - 1 bytes or more. It is
// built once long walks on such matches have taken one step per 128 grams of OLD, a small part of
// what its build costs: data that needs it at all tends to need it all the way through. Where
// threads are allowed a second thread builds it while the first index goes on answering, and the
// search takes it up at its next query once it stands.
//
// Stretches of one byte value defeat both indexes: every gram inside a stretch is the same, and
// the gram that reaches past NEW's stretch is in the chain of every stretch of OLD that ends with
// the same byte after it, however short. On programs, zeros between tables and sections made nine
// tenths of all chain steps (mariadbd, 26 MB). So the build also lists OLD's stretches (see
// stretch_table.h), and a query that starts with a stretch looks only at those long enough to
// match it. Where that table cannot be had, the build's note of the longest stretch of each byte
// value still answers a query whose stretch is longer, at once: no match can be longer than the
// longest stretch, and one that long starts only where such a stretch starts.
//
// Where NEW has little in common with OLD, the marks pass some 40% of its grams that are absent
// from OLD, and each of those walks a chain of other grams. Once walks that found nothing have
// taken one step per 8 grams of OLD, more than the filter's build costs, a filter of the grams of
// OLD is built (two bits in one 64-bit word per gram, 12 to 24 bits per gram), which passes about
// 2% of them, with one word fetched ahead.
//
// Why the cost stays near-linear. The walks run on credit. The matcher starts with one step per
// gram of OLD, about what building the suffix array costs in the same time, and each byte of NEW
// that the scan passes or that the best match grows by earns one more (creditPerByte); each step
// along a chain, and each 64 bytes compared, spends one. Every byte of NEW is passed or covered by
// a match once, so the chains take at most about n + m steps. When the credit runs out, the
// suffix-array matcher is built on the same OLD and answers that query and every later one, in its
// own O(n + m log n). The whole search thus costs O(n + m log n) whatever OLD and NEW hold, and
// data that defeats the chains wastes at most about what the suffix array costs on top of it. On
// the benchmark pairs of 32 MiB (random, text, records, zeros, archives, moved blocks, unrelated)
// the chains take at most 0.1 steps per byte of NEW (text), a quarter of the starting credit would
// do for every one of them, and stretches of "ab" of one length in OLD and longer ones in NEW turn
// to the suffix array (the tests check both).
//
// Memory, for an OLD of n bytes (OLD itself not counted). The first index takes 4 bytes per gram
// and 8 per slot; it usually has as many slots as fit beside the suffix array's peak in 12 bytes
// per byte of OLD (2^22 slots, 1 byte per byte, at 32 MiB), so it can stay while the suffix array
// is built. An OLD where few grams recur gets a quarter of them, and one where many do twice as
// many (see ChainBits) when that index and one of the usual size fit in the budget together: at
// the turn to the suffix array the chains are first linked again on the usual slots. The
// stretches, the second index and the filter take only what is left of the 12 bytes per byte and
// are given back before the suffix array is built, which frees the first index once it stands. The
// peak is therefore at most 12 bytes per byte of OLD, plus a few kilobytes for small OLDs.
//
// Failures. The first index's block is the only one that must be had: its failure is reported as
// the other matchers report theirs and its status returned. The stretches, the second index and the
// filter only save time, so a block for them that cannot be had is no failure and goes unreported.
// The suffix array is built in the middle of the search, where FindNextMatchFn has no way to return
// a status. When it cannot be built the chains answer that query and the rest without a credit
// limit: exact, only slower, so the search always completes with the same answers, and as nothing
// has failed, nothing is reported.
//
// The matcher's credit, tables and mode change as it answers, so one matcher serves one search.
#include "maker/gram_matcher.h"

#include <algorithm>
#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"
#include "maker/byte_compare.h"
#include "maker/maker_threads.h"

namespace delta {

namespace {

constexpr uint32_t kMinHeadBits = 8;
constexpr uint32_t kMaxHeadBits = 24;
constexpr uint32_t kDefaultCreditPerByte = 1;
// A chain with no more than this left is walked to its end rather than weighed against others.
constexpr uint32_t kShortChain = 16;
// How many grams of each index are weighed when looking for a shorter chain.
constexpr uint32_t kShiftSamples = 16;
// A chain with less than this left is walked rather than weighed against OLD's stretches.
constexpr uint32_t kStretchesWorthAsking = 256;
// How far into a query a stretch is looked for.
constexpr uint32_t kStretchReach = 32;
// What trying one of OLD's stretches costs in chain steps: a step reads the chain in order and a
// byte of OLD asked for ahead, a stretch compares bytes at a place of its own.
constexpr uint64_t kCandidateCost = 4;
// How far ahead the scan fetches slots and filter words.
constexpr uint32_t kScanAhead = 16;
// How many entries ahead a walk asks for the bytes of OLD it will compare.
constexpr uint32_t kWalkAhead = 8;
// Small OLDs pay for fixed tables of a few kilobytes, as the suffix array's do.
constexpr uint64_t kSmallAllowance = 8192;
// The filter takes 12 to 24 bits per gram of OLD and sets two of them.
constexpr uint32_t kFilterBitsPerGram = 12;

// Data where this share of the positions hold grams that recur often gets twice the slots, and data
// where fewer do gets a quarter of them.
constexpr double kMoreSlotsFromShare = 0.05;
constexpr uint32_t kFewerBits = 2;

// ---------------------------------------------------------------------------------------------
// Memory.

Status Allocate(GramMatcher* m, void** block, uint64_t size, OnFailure onFailure) {
    return AllocateBlock(m->context, block, size, 95, onFailure);
}

void ReleaseIndex(GramIndex* index) {
    if (index->block != nullptr)
        DosFreeMem(index->block);
    index->block = nullptr;
    index->slots = nullptr;
    index->positions = nullptr;
}

void ReleaseStretches(GramMatcher* m) {
    if (m->stretches.block != nullptr)
        DosFreeMem(m->stretches.block);
    m->stretches = {};
}

void ReleaseFilter(GramMatcher* m) {
    if (m->filter != nullptr)
        DosFreeMem(m->filter);
    m->filter = nullptr;
}

uint64_t FilterBytes(const GramMatcher* m) {
    return m->filter == nullptr ? 0 : uint64_t{1} << (m->filterBits - 3);
}

uint64_t Budget(uint32_t oldLength) {
    return uint64_t{oldLength} * 12 + kSmallAllowance;
}

// What the optional tables may take: the budget of 12 bytes per byte of OLD less what is held.
uint64_t Room(const GramMatcher* m) {
    const uint64_t budget = Budget(m->oldLength);
    uint64_t held = FilterBytes(m);
    if (m->stretches.block != nullptr)
        held += StretchTableBytes(m->stretches.count);
    for (const GramIndex* index : {&m->grams, &m->longGrams, &m->pendingLongGrams}) {
        if (index->block != nullptr)
            held += IndexBytes(index->headBits, GramCount(m->oldLength, index->gramLength));
    }
    return budget > held ? budget - held : 0;
}

// ---------------------------------------------------------------------------------------------
// The filter.

// The filter's hash is independent of the slots', so that grams sharing a chain part there.
uint64_t FilterHash(uint64_t gram) {
    return Mix(gram * 0x94D049BB133111EBu);
}

// Both of a gram's bits lie in one word.
uint64_t* FilterWord(const GramMatcher* m, uint64_t hash) {
    return &m->filter[hash >> (64 - (m->filterBits - 6))];
}

uint64_t FilterMask(uint64_t hash) {
    return uint64_t{1} << (hash & 63) | uint64_t{1} << ((hash >> 6) & 63);
}

// ---------------------------------------------------------------------------------------------
// The builds.

// How many builders link an index of `grams` grams, given the threads allowed and the room for
// the upper shares' slot tables.
uint32_t BuildersFor(uint32_t threads, uint64_t grams, uint32_t headBits, uint64_t room) {
    uint64_t builders = std::min<uint64_t>({threads, kMostBuilders, grams / kGramsPerBuilder});
    while (builders > 1 && (builders - 1) * SlotBytes(headBits) > room)
        builders--;
    return builders == 0 ? 1 : static_cast<uint32_t>(builders);
}

// The upper shares' slot tables; with none to be had, one builder links everything.
uint32_t TakeSpareSlots(uint32_t builders, uint32_t headBits, GramSlot** spare) {
    void* block = nullptr;
    // Given back as soon as the chains are linked, so not counted against the run's limit.
    if (builders > 1 && DosAllocMem(&block, (builders - 1) * SlotBytes(headBits)) != 0)
        builders = 1;
    *spare = builders > 1 ? static_cast<GramSlot*>(block) : nullptr;
    return builders;
}

// Links an index whose block is in place; `room` is what its builders' spare tables may take.
void LinkChains(GramMatcher* m, GramIndex* index, uint64_t room) {
    const uint64_t grams = GramCount(m->oldLength, index->gramLength);
    GramSlot* spare;
    const uint32_t builders = TakeSpareSlots(BuildersFor(m->threads, grams, index->headBits, room),
                                             index->headBits, &spare);
    Repeats* repeats = index == &m->grams ? &m->repeats : nullptr;
    LinkGramIndex({m->oldBase, m->oldLength, index, builders, spare, repeats, nullptr});
    if (spare != nullptr)
        DosFreeMem(spare);
}

// Hands the index its block, of IndexBytes(headBits, ...) bytes.
void PlaceIndex(GramIndex* index, uint32_t headBits, void* block) {
    index->headBits = headBits;
    index->block = block;
    index->slots = static_cast<GramSlot*>(block);
    index->positions =
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(block) + SlotBytes(headBits));
}

void MakeIndex(GramMatcher* m, GramIndex* index, uint32_t headBits, void* block) {
    PlaceIndex(index, headBits, block);
    LinkChains(m, index, Room(m));
}

// The slots of the first index. A slot's chain holds, beside its own gram's positions, those of
// every other gram that shares the slot, and a walk for a rare gram that shares a slot with a
// frequent one passes all of the frequent one's. On data where many grams recur often (programs:
// a quarter of the steps on cc1 were such strangers), twice the slots halve them and take a tenth
// off the search. On data where few do (random bytes, moved blocks), walks are short whatever the
// slots, and the build is most of the run: a quarter of the slots keeps its tables in the cache
// and takes a fifth or more off the run. So OLD is sampled first. The larger index must leave room,
// at the turn to the suffix array, for the usual one beside it (see FitChainsBesideSuffixes).
uint32_t ChainBits(const uint8_t* old, uint32_t oldLength, GramTuning tuning) {
    const uint32_t bits = tuning.headBits;
    if (!tuning.slotsBySample)
        return bits;
    const double share = ShareOfFrequentGrams(old, oldLength);
    if (share == kShareUnknown)
        return bits;
    if (share < kMoreSlotsFromShare)
        return bits >= kMinHeadBits + kFewerBits ? bits - kFewerBits : bits;
    const uint64_t grams = GramCount(oldLength, kMinMatch);
    if (bits >= kMaxHeadBits ||
        IndexBytes(bits + 1, grams) + IndexBytes(bits, grams) > Budget(oldLength))
        return bits;
    return bits + 1;
}

// The suffix array's peak fits beside a first index of the usual slots only: one with more is
// linked again on those before the suffix array is built, so that the chains can still answer if
// it cannot be had. False when there is no memory for that; the larger index then answers on.
bool FitChainsBesideSuffixes(GramMatcher* m) {
    if (m->grams.headBits <= m->usualBits)
        return true;
    const uint64_t bytes = IndexBytes(m->usualBits, GramCount(m->oldLength, kMinMatch));
    void* block;
    if (bytes > Room(m) || TakeBlock(m->context, &block, bytes) != 0)
        return false;
    GramIndex usual = {kMinMatch, 0, nullptr, nullptr, nullptr};
    PlaceIndex(&usual, m->usualBits, block);
    LinkChains(m, &usual, Room(m) - bytes);
    ReleaseIndex(&m->grams);
    m->grams = usual;
    return true;
}

constexpr GramIndex kNoLongGrams = {kLongGram, 0, nullptr, nullptr, nullptr};

// The second thread's build of the second index. It writes only the pending index's block and,
// last, the flag; the searching thread leaves both alone until it sees the flag or joins. One
// builder does: more of them beside the search were measured to gain nothing, and their slot
// tables would raise the peak.
void* LinkPendingLongGrams(void* matcher) {
    auto* m = static_cast<GramMatcher*>(matcher);
    LinkGramIndex(
        {m->oldBase, m->oldLength, &m->pendingLongGrams, 1, nullptr, nullptr, &m->stopLongBuild});
    StoreShared(m->longBuilt, 1u, std::memory_order_release);
    return nullptr;
}

// Puts a second index built on the second thread to use once it is complete; with `wait`, waits
// for it to be.
void AdoptLongGrams(GramMatcher* m, bool wait) {
    if (m->pendingLongGrams.block == nullptr)
        return;
    if (!wait && LoadShared(m->longBuilt, std::memory_order_acquire) == 0)
        return;
    JoinThread(&m->longBuilder);
    m->longGrams = m->pendingLongGrams;
    m->pendingLongGrams = kNoLongGrams;
    m->longBuilt = 0;
}

// Has a build of the second index on the second thread give up, and gives its block back.
void ReleasePendingLongGrams(GramMatcher* m) {
    if (m->pendingLongGrams.block == nullptr)
        return;
    StoreShared(m->stopLongBuild, 1u, std::memory_order_relaxed);
    JoinThread(&m->longBuilder);
    ReleaseIndex(&m->pendingLongGrams);
    m->stopLongBuild = 0;
    m->longBuilt = 0;
}

// The second index, on as many chains as the first and the room allow. It only saves time, so
// a block that cannot be had is no failure. Its build costs about as much as the first index's,
// so where threads are allowed a second thread builds it while the first index goes on
// answering; the answers are the same either way, only the walks grow shorter once it stands.
void BuildLongGrams(GramMatcher* m) {
    m->longAfter = UINT64_MAX;
    const uint64_t grams = GramCount(m->oldLength, kLongGram);
    const uint64_t room = Room(m);
    uint32_t bits = m->grams.headBits;
    while (bits > kMinHeadBits && IndexBytes(bits, grams) > room)
        bits--;
    void* block;
    if (grams == 0 || IndexBytes(bits, grams) > room ||
        TakeBlock(m->context, &block, IndexBytes(bits, grams)) != 0)
        return;
    if (m->threads > 1) {
        PlaceIndex(&m->pendingLongGrams, bits, block);
        if (StartMakerHelper(MakerHelper::LongGramBuilder, &m->longBuilder, LinkPendingLongGrams,
                             m))
            return;
        m->pendingLongGrams = kNoLongGrams;
    }
    MakeIndex(m, &m->longGrams, bits, block);
}

// The stretches of one byte value, which the chains answer only by walking every position inside
// every stretch of that value. Like the other tables it only saves time. Their block is taken
// here, once the first index's is held; `fill` then lists them.
struct StretchFill {
    const uint8_t* old;
    uint32_t oldLength;
    uint32_t count;
    void* block;  // null: no table
    StretchTable table;
};

void TakeStretchBlock(GramMatcher* m, StretchFill* fill) {
    *fill = {m->oldBase, m->oldLength, CountStretches(m->oldBase, m->oldLength), nullptr, {}};
    const uint64_t bytes = StretchTableBytes(fill->count);
    if (fill->count == 0 || bytes > Room(m) || TakeBlock(m->context, &fill->block, bytes) != 0)
        fill->block = nullptr;
}

void* FillStretches(void* argument) {
    auto* fill = static_cast<StretchFill*>(argument);
    FillStretchTable(fill->old, fill->oldLength, fill->count, fill->block, &fill->table);
    return nullptr;
}

// Once many walks found nothing, a filter of the grams of OLD settles most such positions with one
// word. Like the second index, it only saves time.
void BuildFilter(GramMatcher* m) {
    m->filterAfter = UINT64_MAX;
    const uint64_t grams = GramCount(m->oldLength, kMinMatch);
    const uint64_t room = Room(m);
    uint32_t bits = 12;
    while (bits < 40 && (uint64_t{1} << bits) < grams * kFilterBitsPerGram &&
           (uint64_t{1} << (bits - 2)) <= room)
        bits++;
    void* block;
    if ((uint64_t{1} << (bits - 3)) > room ||
        TakeBlock(m->context, &block, uint64_t{1} << (bits - 3)) != 0)
        return;
    m->filter = static_cast<uint64_t*>(block);
    m->filterBits = bits;
    memset(m->filter, 0, uint64_t{1} << (bits - 3));
    const uint8_t* const old = m->oldBase;
    for (uint64_t p = 0; p < grams; p++) {
        if (p + kBuildAhead < grams) {
            const uint64_t ahead = p + kBuildAhead;
            __builtin_prefetch(FilterWord(m, FilterHash(GramAt(old + ahead, m->oldLength - ahead))),
                               1);
        }
        const uint64_t hash = FilterHash(GramAt(old + p, m->oldLength - p));
        *FilterWord(m, hash) |= FilterMask(hash);
    }
}

// ---------------------------------------------------------------------------------------------
// Queries.

void Earn(GramMatcher* m, uint64_t bytes) {
    m->credit += static_cast<int64_t>(bytes * m->creditPerByte);
}

struct Best {
    uint32_t offset;
    uint32_t length;  // kMinMatch - 1 while nothing is found
};

// One position's query: NEW's bytes from there, and how many of them there are.
struct Query {
    const uint8_t* text;
    uint32_t limit;
};

// A chain being walked: that of the gram `shift` bytes into the query, so that its entry e stands
// for the offset e - shift. The entries from `entry` up to `end` are still to be walked.
struct Chain {
    const uint32_t* entry;
    const uint32_t* end;
    uint32_t shift;
};

uint32_t Remaining(const Chain& chain) {
    return static_cast<uint32_t>(chain.end - chain.entry);
}

// A chain whose marks lack the gram's bit holds only other grams, and is as good as empty.
Chain OpenChain(const GramIndex* index, Query query, uint32_t shift) {
    const uint64_t hash = GramHash(index, query.text + shift, query.limit - shift);
    const GramSlot* slot = SlotOf(index, hash);
    if ((slot->marks & MarkOf(index, hash)) == 0)
        return {nullptr, nullptr, shift};
    return {index->positions + slot[0].start, index->positions + slot[1].start, shift};
}

// Up to kShiftSamples shifts spread evenly over 0 .. highest.
uint32_t SampleShifts(uint32_t highest, uint32_t* shifts) {
    const uint32_t samples = std::min(highest + 1, kShiftSamples);
    for (uint32_t k = 0; k < samples; k++) {
        shifts[k] = samples == highest + 1
                        ? k
                        : static_cast<uint32_t>(uint64_t{highest} * k / (samples - 1));
    }
    return samples;
}

// Every match longer than `length` holds each gram inside the query's first length + 1 bytes, so
// each of their chains holds all such matches. A few grams of each index, spread over the match,
// are weighed by their chains' lengths against what is left of the current chain.
Chain RarestChain(const GramMatcher* m, Query query, uint32_t length, Chain current) {
    if (Remaining(current) <= kShortChain)
        return current;
    struct Choice {
        const GramIndex* index;
        uint32_t shifts[kShiftSamples];
        uint32_t samples;
    } choices[2];
    uint32_t choiceCount = 0;
    for (const GramIndex* index : {&m->grams, &m->longGrams}) {
        if (index->slots == nullptr || length + 1 < index->gramLength)
            continue;
        Choice& choice = choices[choiceCount++];
        choice.index = index;
        choice.samples = SampleShifts(length + 1 - index->gramLength, choice.shifts);
        for (uint32_t k = 0; k < choice.samples; k++) {
            const uint32_t shift = choice.shifts[k];
            __builtin_prefetch(SlotAt(index, query.text + shift, query.limit - shift));
        }
    }
    Chain rarest = current;
    for (uint32_t c = 0; c < choiceCount; c++) {
        for (uint32_t k = 0; k < choices[c].samples; k++) {
            const Chain chain = OpenChain(choices[c].index, query, choices[c].shifts[k]);
            if (Remaining(chain) < Remaining(rarest))
                rarest = chain;
        }
    }
    // Starting again from the head of a chain costs its whole length.
    return Remaining(rarest) * 2 < Remaining(current) ? rarest : current;
}

// Tries the offset q: it replaces the best only when its match is strictly longer. Returns whether
// the best can no longer be beaten, the match reaching the end of NEW.
bool TryOffset(GramMatcher* m, Query query, uint32_t q, Best* best) {
    const uint32_t known = best->length;
    // A longer match must agree in the byte that ended the best one.
    if (m->oldLength - q <= known || m->oldBase[q + known] != query.text[known])
        return false;
    const uint32_t length =
        CommonPrefix(m->oldBase + q, query.text, std::min(m->oldLength - q, query.limit));
    m->credit -= length / 64;
    if (length <= known)
        return false;
    Earn(m, length - known);
    *best = {q, length};
    return length == query.limit;
}

// The byte that TryOffset looks at first for the entry e, asked for a few entries ahead of the walk
// so that the misses overlap.
void AskForTheByteToTry(const GramMatcher* m, const Chain& chain, uint32_t e, uint32_t known) {
    const uint64_t at = uint64_t{e} - chain.shift + known;
    if (at < m->oldLength)
        __builtin_prefetch(m->oldBase + at);
}

enum class Narrowed : uint8_t {
    No,        // the chain goes on
    Answered,  // the best is the query's answer
    OutOfCredit,
};

// Where the best match so far runs into a stretch of one byte value in NEW, after a different
// byte, a longer match must hold the same there, and OLD's stretches that start after that byte
// and are long enough (see stretch_table.h) may be far fewer than what is left of the chain.
Narrowed NarrowToStretches(GramMatcher* m, Query query, Best* best, const Chain& chain) {
    if (m->stretches.block == nullptr || Remaining(chain) < kStretchesWorthAsking)
        return Narrowed::No;
    const uint32_t lastK = std::min(best->length + 1 - kMinMatch, kStretchReach);
    uint32_t k = 1;
    while (k <= lastK && (query.text[k] == query.text[k - 1] ||
                          !IsOneByteGram(GramAt(query.text + k, query.limit - k))))
        k++;
    if (k > lastK)
        return Narrowed::No;
    const StretchCandidates candidates =
        CandidatesAfter(m->stretches, {query.text, query.limit}, k, best->length);
    if (static_cast<uint64_t>(candidates.last - candidates.first) * kCandidateCost >=
        Remaining(chain))
        return Narrowed::No;
    const uint32_t known = best->length;
    m->credit -= static_cast<int64_t>(TryCandidates(candidates, m->oldBase, m->oldLength,
                                                    {query.text, query.limit}, &best->offset,
                                                    &best->length));
    if (m->credit < 0 && (m->mode == GramMode::Chains || m->mode == GramMode::Probe))
        return Narrowed::OutOfCredit;
    Earn(m, best->length - known);
    return Narrowed::Answered;
}

// The longest match at the query's position, by the chains; false when the credit ran out first.
// Counts the steps taken in `steps`.
bool WalkChains(GramMatcher* m, Query query, Best* best, uint64_t* steps) {
    *best = {0, kMinMatch - 1};
    Chain chain = OpenChain(&m->grams, query, 0);
    while (chain.entry != chain.end) {
        m->credit--;
        if (m->credit < 0 && (m->mode == GramMode::Chains || m->mode == GramMode::Probe))
            return false;
        // Long walks on long matches are what the second index shortens.
        if (++*steps > kShortChain && best->length + 1 >= kLongGram)
            m->longSteps++;
        if (Remaining(chain) > kWalkAhead)
            AskForTheByteToTry(m, chain, chain.entry[kWalkAhead], best->length);
        const uint32_t e = *chain.entry++;
        if (e < chain.shift)
            continue;
        const uint32_t before = best->length;
        if (TryOffset(m, query, e - chain.shift, best))
            return true;
        if (best->length > before) {
            chain = RarestChain(m, query, best->length, chain);
            const Narrowed narrowed = NarrowToStretches(m, query, best, chain);
            if (narrowed != Narrowed::No)
                return narrowed == Narrowed::Answered;
        }
    }
    return true;
}

// A query that starts with a stretch of one byte value longer than any such stretch of OLD: no
// match can be longer than the longest stretch, which matches in full only where one starts.
bool BeyondLongestRepeat(const GramMatcher* m, Query query, uint64_t gram, Best* best) {
    if (!IsOneByteGram(gram))
        return false;
    const uint8_t byte = query.text[0];
    const uint32_t longest = m->repeats.longest[byte];
    const uint64_t limit = std::min<uint64_t>(query.limit, uint64_t{longest} + 1);
    uint64_t length = kMinMatch;
    while (length < limit && query.text[length] == byte)
        length++;
    if (length <= longest)
        return false;
    *best = longest >= kMinMatch ? Best{m->repeats.start[byte], longest} : Best{0, kMinMatch - 1};
    return true;
}

// A query that starts with a stretch of one byte value, answered from OLD's stretches where that
// compares fewer bytes than the chains would. Where many of OLD's stretches end in the byte after
// NEW's, as in indented text, the chain of the gram that reaches past the stretch is shorter, and
// the walk finds rarer ones past it.
bool MatchFromStretches(GramMatcher* m, Query query, Best* best) {
    const uint32_t run = StretchLength(query.text, query.limit);
    uint64_t worth = UINT64_MAX;
    if (run < query.limit) {
        const Chain past = OpenChain(&m->grams, query, run + 1 - kMinMatch);
        worth = std::max<uint64_t>(kStretchesWorthAsking, Remaining(past) / 2);
    }
    uint64_t looked = 0;
    if (!LongestStretchMatch(m->stretches, m->oldBase, m->oldLength, {query.text, query.limit}, run,
                             worth, &looked, &best->offset, &best->length))
        return false;
    m->credit -= static_cast<int64_t>(looked + best->length / 64);
    if (best->length >= kMinMatch)
        Earn(m, best->length - (kMinMatch - 1));
    return true;
}

// The credit ran out: the suffix array takes over, or, when it cannot be had, the chains go on
// without a limit. The optional tables make room for it.
bool TurnToSuffixes(GramMatcher* m) {
    ReleasePendingLongGrams(m);
    ReleaseStretches(m);
    ReleaseFilter(m);
    ReleaseIndex(&m->longGrams);
    m->filterAfter = UINT64_MAX;
    m->longAfter = UINT64_MAX;
    if (!FitChainsBesideSuffixes(m) ||
        BuildSuffixMatcher(m->context, &m->suffixes, m->oldBase, m->oldLength,
                           OnFailure::StayQuiet) != 0) {
        m->mode = GramMode::ChainsOnly;
        return false;
    }
    m->mode = GramMode::Suffixes;
    ReleaseIndex(&m->grams);
    return true;
}

void PrefetchAt(const GramMatcher* m, Query query) {
    const uint64_t gram = GramAt(query.text, query.limit);
    if (m->filter != nullptr)
        __builtin_prefetch(FilterWord(m, FilterHash(gram)));
    else
        __builtin_prefetch(SlotOf(&m->grams, ShortGramHash(gram)));
}

// The longest match at one position; false when the suffix array took over on the way.
bool MatchAt(GramMatcher* m, Query query, Best* best) {
    *best = {0, kMinMatch - 1};
    const uint64_t gram = GramAt(query.text, query.limit);
    if (m->filter != nullptr) {
        const uint64_t hash = FilterHash(gram);
        const uint64_t mask = FilterMask(hash);
        if ((*FilterWord(m, hash) & mask) != mask)
            return true;
    }
    const uint64_t hash = ShortGramHash(gram);
    if ((SlotOf(&m->grams, hash)->marks & MarkOf(&m->grams, hash)) == 0)
        return true;
    if (IsOneByteGram(gram) &&
        (m->stretches.block != nullptr ? MatchFromStretches(m, query, best)
                                       : BeyondLongestRepeat(m, query, gram, best)))
        return true;
    uint64_t steps = 0;
    if (!WalkChains(m, query, best, &steps)) {
        if (m->mode == GramMode::Probe)
            return false;
        if (LoadShared(m->probesWalking, std::memory_order_acquire) != 0) {
            // Probes still read the chains and the stretches, which the suffix array would take
            // the place of: it waits for them, and meanwhile the chains answer to the end. The
            // answer is the same either way.
            m->mode = GramMode::ChainsOnly;
            WalkChains(m, query, best, &steps);
            m->mode = GramMode::Chains;
        } else {
            if (TurnToSuffixes(m))
                return false;
            WalkChains(m, query, best, &steps);
        }
    }
    if (best->length < kMinMatch) {
        m->fruitlessSteps += steps;
        if (m->fruitlessSteps >= m->filterAfter)
            BuildFilter(m);
    }
    if (m->longSteps >= m->longAfter)
        BuildLongGrams(m);
    return true;
}

}  // namespace

GramTuning DefaultGramTuning(uint32_t oldLength) {
    // The first index takes what the budget leaves beside the suffix array, so that it can stay
    // while the suffix array is built.
    const uint64_t grams = GramCount(oldLength, kMinMatch);
    const uint64_t budget = uint64_t{oldLength} * 12 + kSmallAllowance;
    const uint64_t used = grams * 4 + SuffixMatcherPeakBytes(oldLength);
    const uint64_t room = budget > used ? budget - used : 0;
    uint32_t bits = kMinHeadBits;
    while (bits < kMaxHeadBits && (sizeof(GramSlot) << (bits + 1)) <= room)
        bits++;
    return {bits,
            grams,
            kDefaultCreditPerByte,
            std::max<uint64_t>(65536, grams / 8),
            std::max<uint64_t>(65536, grams / 128),
            1,
            true};
}

uint64_t GramIndexBytes(GramTuning tuning, uint32_t oldLength) {
    if (oldLength < kMinMatch)
        return 0;
    return IndexBytes(tuning.headBits, GramCount(oldLength, kMinMatch));
}

Status BuildGramMatcher(RunContext* context, GramMatcher* matcher, const uint8_t* oldBase,
                        uint32_t oldLength, GramTuning tuning, OnFailure onFailure) {
    *matcher = {};
    matcher->context = context;
    matcher->oldBase = oldBase;
    matcher->oldLength = oldLength;
    matcher->grams.gramLength = kMinMatch;
    matcher->longGrams = kNoLongGrams;
    matcher->pendingLongGrams = kNoLongGrams;
    matcher->filterAfter = tuning.filterAfter;
    matcher->longAfter = tuning.longAfter;
    matcher->creditPerByte = tuning.creditPerByte;
    matcher->credit = static_cast<int64_t>(tuning.startingCredit);
    matcher->threads = std::max<uint32_t>(1, tuning.threads);
    matcher->mode = GramMode::Chains;
    // Too short to hold a gram: no position of NEW can match, and nothing is needed.
    if (oldLength < kMinMatch)
        return 0;
    matcher->usualBits = tuning.headBits;
    const uint32_t bits = ChainBits(oldBase, oldLength, tuning);
    void* block;
    const Status status =
        Allocate(matcher, &block, IndexBytes(bits, GramCount(oldLength, kMinMatch)), onFailure);
    if (status != 0)
        return status;
    // The stretches are listed beside the linking of the first index where threads allow: both
    // only read OLD, and each writes its own block.
    PlaceIndex(&matcher->grams, bits, block);
    StretchFill fill;
    TakeStretchBlock(matcher, &fill);
    Thread filler;
    const bool apart = fill.block != nullptr && matcher->threads > 1 &&
                       StartMakerHelper(MakerHelper::StretchFiller, &filler, FillStretches, &fill);
    LinkChains(matcher, &matcher->grams, Room(matcher));
    if (apart)
        JoinThread(&filler);
    else if (fill.block != nullptr)
        FillStretches(&fill);
    matcher->stretches = fill.table;
    return 0;
}

bool FindNextGramMatch(const void* state, const uint8_t* newBase, uint32_t newLength, uint32_t from,
                       Match* match) {
    // The Matcher carries a const pointer, but the credit, the tables and the mode are the
    // search's to change.
    auto* m = static_cast<GramMatcher*>(const_cast<void*>(state));
    if (m->mode == GramMode::Suffixes)
        return FindNextSuffixMatch(&m->suffixes, newBase, newLength, from, match);
    if (m->grams.slots == nullptr || newLength < kMinMatch)
        return false;
    AdoptLongGrams(m, false);
    const uint32_t lastStart = newLength - kMinMatch;
    for (uint32_t at = from; at <= lastStart && at - from < kScanAhead; at++)
        PrefetchAt(m, {newBase + at, newLength - at});
    for (uint32_t cur = from; cur <= lastStart; cur++) {
        if (lastStart - cur >= kScanAhead)
            PrefetchAt(m, {newBase + cur + kScanAhead, newLength - cur - kScanAhead});
        Earn(m, 1);
        Best best;
        if (!MatchAt(m, {newBase + cur, newLength - cur}, &best))
            return FindNextSuffixMatch(&m->suffixes, newBase, newLength, cur, match);
        if (best.length >= kMinMatch) {
            *match = {cur, best.offset, best.length};
            return true;
        }
    }
    return false;
}

GramMatcher MakeGramProbe(const GramMatcher& matcher, int64_t credit) {
    GramMatcher probe = matcher;
    probe.mode = GramMode::Probe;
    probe.credit = credit;
    // It reads the tables that stand and builds none.
    probe.pendingLongGrams = kNoLongGrams;
    probe.filterAfter = UINT64_MAX;
    probe.longAfter = UINT64_MAX;
    probe.suffixes = {};
    return probe;
}

bool FindGramMatchBefore(GramMatcher* probe, const uint8_t* newBase, uint32_t newLength,
                         uint32_t from, uint32_t end, Match* match, bool* exhausted, bool* open) {
    *exhausted = false;
    *open = false;
    if (probe->grams.slots == nullptr || newLength < kMinMatch)
        return false;
    const uint32_t stop = std::min(end, newLength - kMinMatch + 1);
    // Measured to a cap, the longest match is the true one unless it reaches the cap: a longer
    // true match would reach it too.
    const uint32_t capEnd =
        static_cast<uint32_t>(std::min<uint64_t>(newLength, uint64_t{end} + kMinMatch));
    for (uint32_t at = from; at < stop && at - from < kScanAhead; at++)
        PrefetchAt(probe, {newBase + at, newLength - at});
    for (uint32_t cur = from; cur < stop; cur++) {
        if (stop - cur > kScanAhead)
            PrefetchAt(probe, {newBase + cur + kScanAhead, newLength - cur - kScanAhead});
        Earn(probe, 1);
        Best best;
        const uint32_t limit = capEnd - cur;
        if (!MatchAt(probe, {newBase + cur, limit}, &best)) {
            *exhausted = true;
            return false;
        }
        if (best.length >= kMinMatch) {
            *match = {cur, best.offset, best.length};
            *open = best.length == limit && capEnd < newLength;
            return true;
        }
    }
    return false;
}

void AwaitGramTables(GramMatcher* matcher) {
    AdoptLongGrams(matcher, true);
}

void ReleaseGramMatcher(GramMatcher* matcher) {
    ReleasePendingLongGrams(matcher);
    ReleaseIndex(&matcher->grams);
    ReleaseIndex(&matcher->longGrams);
    ReleaseFilter(matcher);
    ReleaseStretches(matcher);
    ReleaseSuffixMatcher(&matcher->suffixes);
}

}  // namespace delta
