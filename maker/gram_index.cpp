// Sorting the grams into their chains.
//
// The chains are a counting sort of OLD's positions by slot. The first pass counts each slot's
// grams (and sets its marks), a second turns the counts into where each chain starts, and a third
// puts every position in its place, from the highest down, each slot's cursor going down from the
// end of its chain: every chain is then in ascending order. The passes read OLD in sequence and
// fetch slots kBuildAhead positions ahead, as the slots are what misses the cache, and a builder
// has nothing else to wait for. Two passes over OLD and the slots cost more than the one that
// linked a list through a table of next positions, but a walk along such a list waits for each of
// its entries to arrive from memory, one after the other, and on programs the walks are most of the
// search.
//
// Several builders share the positions in consecutive shares. The lowest share counts into the
// index's own slots, every other one into a spare slot table of its own. A slot's chain holds the
// lowest share's positions first and the top share's last, so the second pass gives each share its
// own stretch of each chain, in order, and each builder then places its share's positions in its
// stretches: the chain is the same as one builder's. The second pass goes over the slots, which
// the builders split between them: each first sums the counts of its slots, and then, knowing
// where the chains of the slots below its own end, gives out the stretches.
//
// The sample at the end of the file counts grams at about 2^16 positions spread over OLD in a
// small table of its own; it costs a few milliseconds whatever OLD's size.
#include "maker/gram_index.h"

#include <algorithm>
#include <cstring>

#include "common/dos.h"
#include "maker/maker_threads.h"

namespace delta {

namespace {

// A builder's share: the grams at positions from .. to - 1, counted in and placed by `slots`,
// and, when `repeats` is given, the stretches that start there (with those above the last gram
// when the share ends there).
struct ShareJob {
    const LinkPlan* plan;
    GramSlot* slots;
    uint32_t from;
    uint32_t to;
    Repeats* repeats;
};

bool StopAsked(const LinkPlan& plan) {
    return plan.stop != nullptr && LoadShared(*plan.stop, std::memory_order_relaxed);
}

// Stretches of one byte value, found from the highest position down: a stretch is complete where
// the byte before it differs, and of equally long ones the lowest is kept. `length` is that of the
// stretch starting at p + 1.
void NoteRepeatAt(const uint8_t* old, uint32_t oldLength, Repeats* repeats, uint32_t* length,
                  uint32_t p) {
    *length = p + 1 < oldLength && old[p + 1] == old[p] ? *length + 1 : 1;
    if ((p == 0 || old[p - 1] != old[p]) && *length >= repeats->longest[old[p]]) {
        repeats->longest[old[p]] = *length;
        repeats->start[old[p]] = p;
    }
}

// The length of the stretch that starts at the share's top, which the stretch at the top gram
// goes on from. The top share also notes the stretches above the last gram; a lower share leaves
// the stretch at its top to the shares above, where it starts.
uint32_t NoteRepeatsAbove(const ShareJob& job) {
    const LinkPlan& plan = *job.plan;
    const uint64_t grams = GramCount(plan.oldLength, plan.index->gramLength);
    uint32_t repeat = 0;
    if (job.to == grams) {
        for (uint32_t p = plan.oldLength; p-- > job.to;)
            NoteRepeatAt(plan.old, plan.oldLength, job.repeats, &repeat, p);
        return repeat;
    }
    while (job.to + repeat < plan.oldLength && plan.old[job.to + repeat] == plan.old[job.to])
        repeat++;
    return repeat;
}

// The share's table, for hashing: the index's gram length and slots, with the share's slots.
GramIndex ShareTable(const ShareJob& job) {
    return {job.plan->index->gramLength, job.plan->index->headBits, job.slots, nullptr, nullptr};
}

// The first pass: each slot's `start` counts the share's grams in it.
void CountShare(const ShareJob& job) {
    const LinkPlan& plan = *job.plan;
    const uint8_t* const old = plan.old;
    const uint64_t n = plan.oldLength;
    const GramIndex table = ShareTable(job);
    memset(job.slots, 0, SlotBytes(table.headBits));
    uint32_t repeat = job.repeats != nullptr ? NoteRepeatsAbove(job) : 0;
    for (uint32_t p = job.to; p-- > job.from;) {
        if (p >= job.from + kBuildAhead) {
            const uint32_t ahead = p - kBuildAhead;
            __builtin_prefetch(SlotAt(&table, old + ahead, n - ahead), 1);
        }
        const uint64_t hash = GramHash(&table, old + p, n - p);
        GramSlot* slot = SlotOf(&table, hash);
        slot->start++;
        slot->marks |= MarkOf(&table, hash);
        if (job.repeats != nullptr)
            NoteRepeatAt(old, plan.oldLength, job.repeats, &repeat, p);
        if (p % 65536 == 0 && StopAsked(plan))
            return;
    }
}

// The third pass: each slot's `start`, set to the end of the share's stretch of its chain, goes
// down as the share's positions are placed, highest first, and ends where the stretch starts. A
// slot is found once, kBuildAhead positions ahead, and kept in a ring until its position's turn;
// half way there, the place it will take in `positions` is asked for.
void PlaceShare(const ShareJob& job) {
    const LinkPlan& plan = *job.plan;
    const uint8_t* const old = plan.old;
    const uint64_t n = plan.oldLength;
    const GramIndex table = ShareTable(job);
    uint32_t* const positions = plan.index->positions;
    static_assert((kBuildAhead & (kBuildAhead - 1)) == 0, "the ring is indexed by a mask");
    GramSlot* ring[kBuildAhead];
    const auto slotAt = [&](uint32_t p) { return SlotAt(&table, old + p, n - p); };
    const uint32_t primed = std::min(job.to - job.from, kBuildAhead);
    for (uint32_t p = job.to; p-- > job.to - primed;)
        ring[p % kBuildAhead] = slotAt(p);
    for (uint32_t p = job.to; p-- > job.from;) {
        GramSlot* const slot = ring[p % kBuildAhead];
        if (p >= job.from + kBuildAhead) {
            GramSlot* const ahead = slotAt(p - kBuildAhead);
            __builtin_prefetch(ahead, 1);
            ring[p % kBuildAhead] = ahead;
        }
        if (p >= job.from + kBuildAhead / 2)
            __builtin_prefetch(&positions[ring[(p - kBuildAhead / 2) % kBuildAhead]->start - 1], 1);
        positions[--slot->start] = p;
        if (p % 65536 == 0 && StopAsked(plan))
            return;
    }
}

// The shares and their slot tables.
struct Shares {
    uint32_t count;
    uint32_t from[kMostBuilders + 1];  // share k holds positions from[k] .. from[k + 1] - 1
    GramSlot* slots[kMostBuilders];
};

Shares ShareOut(const LinkPlan& plan) {
    const uint64_t grams = GramCount(plan.oldLength, plan.index->gramLength);
    Shares shares = {};
    shares.count = plan.builders;
    for (uint32_t k = 0; k <= shares.count; k++)
        shares.from[k] = static_cast<uint32_t>(grams * k / shares.count);
    const uint64_t tableSlots = SlotBytes(plan.index->headBits) / sizeof(GramSlot);
    shares.slots[0] = plan.index->slots;
    for (uint32_t k = 1; k < shares.count; k++)
        shares.slots[k] = plan.spareSlots + (k - 1) * tableSlots;
    return shares;
}

// One builder's part of the second pass: the slots fromSlot .. toSlot - 1.
struct StartJob {
    const Shares* shares;
    uint64_t fromSlot;
    uint64_t toSlot;
    uint64_t* sum;   // the grams in these slots, counted by SumSlots
    uint64_t below;  // the grams in the slots below, for GiveOutStretches
};

void SumSlots(const StartJob& job) {
    uint64_t sum = 0;
    for (uint64_t s = job.fromSlot; s < job.toSlot; s++) {
        for (uint32_t k = 0; k < job.shares->count; k++)
            sum += job.shares->slots[k][s].start;
    }
    *job.sum = sum;
}

// Each share's `start` becomes the end of its stretch of the chain; the index's slots take every
// share's marks.
void GiveOutStretches(const StartJob& job) {
    const Shares& shares = *job.shares;
    GramSlot* const joined = shares.slots[0];
    uint64_t end = job.below;
    for (uint64_t s = job.fromSlot; s < job.toSlot; s++) {
        for (uint32_t k = 0; k < shares.count; k++) {
            end += shares.slots[k][s].start;
            shares.slots[k][s].start = static_cast<uint32_t>(end);
            joined[s].marks |= shares.slots[k][s].marks;
        }
    }
}

template <typename Job, void (*Work)(const Job&)>
void* RunJob(void* job) {
    Work(*static_cast<const Job*>(job));
    return nullptr;
}

// Runs jobs[1 ..] on threads of their own while the caller runs jobs[0]; a job whose thread
// cannot be had is run by the caller afterwards.
template <typename Job, void (*Work)(const Job&)>
void RunTogether(const Job* jobs, uint32_t count) {
    Thread threads[kMostBuilders];
    bool started[kMostBuilders] = {};
    for (uint32_t k = 1; k < count; k++) {
        started[k] = StartMakerHelper(MakerHelper::TableBuilder, &threads[k], RunJob<Job, Work>,
                                      const_cast<Job*>(&jobs[k]));
    }
    Work(jobs[0]);
    for (uint32_t k = 1; k < count; k++) {
        if (started[k])
            JoinThread(&threads[k]);
        else
            Work(jobs[k]);
    }
}

void FindStarts(const Shares& shares, uint64_t slotCount) {
    uint64_t sums[kMostBuilders] = {};
    StartJob jobs[kMostBuilders] = {};
    for (uint32_t k = 0; k < shares.count; k++) {
        jobs[k] = {&shares, slotCount * k / shares.count, slotCount * (k + 1) / shares.count,
                   &sums[k], 0};
    }
    if (shares.count > 1)
        RunTogether<StartJob, SumSlots>(jobs, shares.count);
    for (uint32_t k = 1; k < shares.count; k++)
        jobs[k].below = jobs[k - 1].below + sums[k - 1];
    RunTogether<StartJob, GiveOutStretches>(jobs, shares.count);
}

// Of the longest stretches of a byte value in the shares, the lowest share's wins a tie.
void KeepLongestRepeats(const Repeats* shares, uint32_t count, Repeats* kept) {
    *kept = shares[count - 1];
    for (uint32_t k = count - 1; k-- > 0;) {
        for (int b = 0; b < 256; b++) {
            if (shares[k].longest[b] >= kept->longest[b]) {
                kept->longest[b] = shares[k].longest[b];
                kept->start[b] = shares[k].start[b];
            }
        }
    }
}

}  // namespace

void LinkGramIndex(const LinkPlan& plan) {
    const Shares shares = ShareOut(plan);
    Repeats repeats[kMostBuilders] = {};
    ShareJob jobs[kMostBuilders] = {};
    for (uint32_t k = 0; k < shares.count; k++) {
        jobs[k] = {&plan, shares.slots[k], shares.from[k], shares.from[k + 1],
                   plan.repeats != nullptr ? &repeats[k] : nullptr};
    }
    RunTogether<ShareJob, CountShare>(jobs, shares.count);
    if (plan.repeats != nullptr)
        KeepLongestRepeats(repeats, shares.count, plan.repeats);
    if (StopAsked(plan))
        return;
    const uint64_t slotCount = uint64_t{1} << plan.index->headBits;
    FindStarts(shares, slotCount);
    RunTogether<ShareJob, PlaceShare>(jobs, shares.count);
    plan.index->slots[slotCount].start = shares.from[shares.count];
}

namespace {

constexpr uint32_t kSamples = 1u << 16;
constexpr uint32_t kSampleTableBits = 17;  // at most half full

struct SampledGram {
    uint64_t key;  // the gram + 1; 0 while the entry is free
    uint32_t count;
};

void CountSample(SampledGram* table, uint64_t gram) {
    const uint64_t key = gram + 1;
    uint64_t at = ShortGramHash(gram) >> (64 - kSampleTableBits);
    const uint64_t mask = (uint64_t{1} << kSampleTableBits) - 1;
    while (table[at].key != 0 && table[at].key != key)
        at = (at + 1) & mask;
    table[at].key = key;
    table[at].count++;
}

}  // namespace

double ShareOfFrequentGrams(const uint8_t* old, uint32_t oldLength) {
    const uint64_t grams = GramCount(oldLength, kMinMatch);
    if (grams < uint64_t{kSamples} * 4)
        return kShareUnknown;
    const uint64_t tableBytes = sizeof(SampledGram) << kSampleTableBits;
    void* block;
    if (DosAllocMem(&block, tableBytes) != 0)
        return kShareUnknown;
    auto* table = static_cast<SampledGram*>(block);
    memset(table, 0, tableBytes);
    // Each sample lies somewhere in its stretch of positions, so that data with a period that
    // divides the stretch is not sampled at one phase only.
    const uint64_t stretch = grams / kSamples;
    uint32_t counted = 0;
    for (uint64_t k = 0; k < kSamples; k++) {
        const uint64_t p = k * stretch + Mix(k + 1) % stretch;
        const uint64_t gram = GramAt(old + p, oldLength - p);
        if (IsOneByteGram(gram))
            continue;
        CountSample(table, gram);
        counted++;
    }
    uint64_t recurring = 0;
    for (uint64_t at = 0; at < (uint64_t{1} << kSampleTableBits); at++) {
        if (table[at].count >= 2)
            recurring += table[at].count;
    }
    DosFreeMem(block);
    return counted == 0 ? 0 : static_cast<double>(recurring) / counted;
}

}  // namespace delta
