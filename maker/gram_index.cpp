// Linking the chains.
//
// The build inserts from the highest position down, so every chain is in ascending order; it
// reads OLD in sequence and fetches slots kBuildAhead positions ahead, as the slots are what
// misses the cache, and a builder has nothing else to wait for.
//
// Several builders share the positions in consecutive shares. The lowest share links into the
// index's own slots, every other one into a spare slot table of its own; `next` is written by the
// builder whose share holds the position. Each share's chains are then in ascending order, and
// the whole chain of a slot is theirs one after the other: where a chain of one share ends (at a
// position linked to nothing), the chain of the same slot in the next share above that has one
// goes on, and the index's slot starts where the lowest share's chain does and counts them all.
// That join only reads the spare tables and writes `next` at the ends and the index's slots, so
// the builders split it too, by positions and by slots.
//
// The sample at the end of the file counts grams at about 2^16 positions spread over OLD in a
// small table of its own; it costs a few milliseconds whatever OLD's size.
#include "maker/gram_index.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/dos.h"

namespace {

// A builder's share: the grams at positions from .. to - 1 linked into `slots`, and, when
// `repeats` is given, the stretches that start there (with those above the last gram when the
// share ends there).
struct LinkJob {
    const LinkPlan* plan;
    GramSlot* slots;
    uint32_t from;
    uint32_t to;
    Repeats* repeats;
};

bool StopAsked(const LinkPlan& plan) {
    return plan.stop != nullptr &&
           std::atomic_ref<uint32_t>(*plan.stop).load(std::memory_order_relaxed);
}

void ClearSlots(GramSlot* slots, uint32_t headBits) {
    for (uint64_t s = 0; s < uint64_t{1} << headBits; s++)
        slots[s] = {kNoPosition, 0, 0};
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
uint32_t NoteRepeatsAbove(const LinkJob& job) {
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

void LinkRange(const LinkJob& job) {
    const LinkPlan& plan = *job.plan;
    const uint8_t* const old = plan.old;
    const uint64_t n = plan.oldLength;
    const uint32_t headBits = plan.index->headBits;
    ClearSlots(job.slots, headBits);
    const GramIndex slots = {plan.index->gramLength, headBits, job.slots, nullptr, nullptr};
    uint32_t* const next = plan.index->next;
    uint32_t repeat = job.repeats != nullptr ? NoteRepeatsAbove(job) : 0;
    for (uint32_t p = job.to; p-- > job.from;) {
        if (p >= job.from + kBuildAhead) {
            const uint32_t ahead = p - kBuildAhead;
            __builtin_prefetch(SlotAt(&slots, old + ahead, n - ahead), 1);
        }
        const uint64_t hash = GramHash(&slots, old + p, n - p);
        GramSlot* slot = SlotOf(&slots, hash);
        next[p] = slot->first;
        slot->first = p;
        slot->count += slot->count != kMostCounted;
        slot->marks |= MarkOf(&slots, hash);
        if (job.repeats != nullptr)
            NoteRepeatAt(old, plan.oldLength, job.repeats, &repeat, p);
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
    const uint64_t slotCount = uint64_t{1} << plan.index->headBits;
    shares.slots[0] = plan.index->slots;
    for (uint32_t k = 1; k < shares.count; k++)
        shares.slots[k] = plan.spareSlots + (k - 1) * slotCount;
    return shares;
}

// One builder's part of the join: the chain ends among positions from .. to - 1 and the slots
// fromSlot .. toSlot - 1.
struct JoinJob {
    const LinkPlan* plan;
    const Shares* shares;
    uint32_t from;
    uint32_t to;
    uint64_t fromSlot;
    uint64_t toSlot;
};

// The first position of a slot's chain in the shares above `share`.
uint32_t FirstAbove(const Shares& shares, uint32_t share, uint64_t slot) {
    for (uint32_t k = share + 1; k < shares.count; k++) {
        if (shares.slots[k][slot].first != kNoPosition)
            return shares.slots[k][slot].first;
    }
    return kNoPosition;
}

void LinkGathered(const JoinJob& job, uint32_t share, const uint32_t* ends, const uint64_t* slots,
                  uint32_t count) {
    for (uint32_t k = 0; k < count; k++)
        job.plan->index->next[ends[k]] = FirstAbove(*job.shares, share, slots[k]);
}

// The ends of one share's chains among positions from .. to - 1 are met in order of position,
// their slots anywhere: they are gathered a batch at a time, each slot of the share above fetched
// as it is found, and linked once all are.
void LinkEnds(const JoinJob& job, uint32_t share, uint32_t from, uint32_t to) {
    const LinkPlan& plan = *job.plan;
    const GramIndex above = {plan.index->gramLength, plan.index->headBits,
                             job.shares->slots[share + 1], nullptr, nullptr};
    constexpr uint32_t kBatch = 32;
    uint32_t ends[kBatch];
    uint64_t slots[kBatch];
    uint32_t gathered = 0;
    for (uint32_t p = from; p < to; p++) {
        if (plan.index->next[p] != kNoPosition)
            continue;
        const GramSlot* slot = SlotAt(&above, plan.old + p, plan.oldLength - p);
        __builtin_prefetch(slot);
        ends[gathered] = p;
        slots[gathered] = static_cast<uint64_t>(slot - above.slots);
        if (++gathered == kBatch) {
            LinkGathered(job, share, ends, slots, gathered);
            gathered = 0;
        }
    }
    LinkGathered(job, share, ends, slots, gathered);
}

void JoinSlots(const JoinJob& job) {
    const Shares& shares = *job.shares;
    GramSlot* const joined = shares.slots[0];
    for (uint64_t s = job.fromSlot; s < job.toSlot; s++) {
        uint32_t count = joined[s].count;
        for (uint32_t k = 1; k < shares.count; k++) {
            const GramSlot& part = shares.slots[k][s];
            if (joined[s].first == kNoPosition)
                joined[s].first = part.first;
            count += part.count;
            joined[s].marks |= part.marks;
        }
        joined[s].count = static_cast<uint16_t>(std::min<uint32_t>(kMostCounted, count));
    }
}

void JoinRange(const JoinJob& job) {
    const Shares& shares = *job.shares;
    for (uint32_t k = 0; k + 1 < shares.count; k++) {
        const uint32_t from = std::max(job.from, shares.from[k]);
        const uint32_t to = std::min(job.to, shares.from[k + 1]);
        if (from < to)
            LinkEnds(job, k, from, to);
    }
    JoinSlots(job);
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
    pthread_t threads[kMostBuilders];
    bool started[kMostBuilders] = {};
    for (uint32_t k = 1; k < count; k++) {
        started[k] = pthread_create(&threads[k], nullptr, RunJob<Job, Work>,
                                    const_cast<Job*>(&jobs[k])) == 0;
    }
    Work(jobs[0]);
    for (uint32_t k = 1; k < count; k++) {
        if (started[k])
            pthread_join(threads[k], nullptr);
        else
            Work(jobs[k]);
    }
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
    LinkJob links[kMostBuilders] = {};
    for (uint32_t k = 0; k < shares.count; k++) {
        links[k] = {&plan, shares.slots[k], shares.from[k], shares.from[k + 1],
                    plan.repeats != nullptr ? &repeats[k] : nullptr};
    }
    RunTogether<LinkJob, LinkRange>(links, shares.count);
    if (plan.repeats != nullptr)
        KeepLongestRepeats(repeats, shares.count, plan.repeats);
    if (shares.count == 1 || StopAsked(plan))
        return;
    // The ends lie below the top share.
    const uint64_t ends = shares.from[shares.count - 1];
    const uint64_t slotCount = uint64_t{1} << plan.index->headBits;
    JoinJob joins[kMostBuilders] = {};
    for (uint32_t k = 0; k < shares.count; k++) {
        joins[k] = {&plan,
                    &shares,
                    static_cast<uint32_t>(ends * k / shares.count),
                    static_cast<uint32_t>(ends * (k + 1) / shares.count),
                    slotCount * k / shares.count,
                    slotCount * (k + 1) / shares.count};
    }
    RunTogether<JoinJob, JoinRange>(joins, shares.count);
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
        return 0;
    const uint64_t tableBytes = sizeof(SampledGram) << kSampleTableBits;
    void* block;
    if (DosAllocMem(&block, tableBytes) != 0)
        return 0;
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
