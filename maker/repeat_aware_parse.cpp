#include "maker/repeat_aware_parse.h"

#include <cstring>

#include "common/build_format.h"
#include "common/dos.h"
#include "common/run_context.h"
#include "maker/byte_compare.h"

namespace delta {

namespace {

// zlib reaches back this far into the commands already written.
constexpr uint64_t kWindow = 32768;
// The MATCH commands written lately, of which those still inside the window may be repeated; a
// ring of them, each chained to the one before it whose first bytes of OLD hash alike.
constexpr uint32_t kRecentCommands = 4096;
constexpr uint32_t kRecentHeads = 4096;
// How many recent commands a position tries, newest first.
constexpr uint32_t kRepeatTries = 16;
constexpr uint32_t kNone = UINT32_MAX;

struct RecentMatch {
    uint32_t offset;
    uint32_t length;
    uint64_t streamAt;  // where its command starts in the stream
    uint32_t previous;  // the next older one with the same head, or kNone
};

struct Recent {
    RecentMatch ring[kRecentCommands];
    uint32_t heads[kRecentHeads];
    uint64_t count;  // commands noted so far
};

uint32_t HeadOf(const uint8_t* bytes) {
    uint32_t word;
    memcpy(&word, bytes, sizeof word);
    return (word * 0x9E3779B1u) >> 20;
}

static_assert(kRecentHeads == 1u << 12, "HeadOf keeps 12 bits");

// A command the parse may take: a MATCH at `position`, fresh or a repeat.
struct Choice {
    uint32_t position;
    uint32_t offset;
    uint32_t length;  // 0: none
    bool repeat;
};

uint32_t Score(const Choice& c) {
    return c.length == 0 ? 0 : c.length + (c.repeat ? kRepeatAdvantage + 1 : 0);
}

struct Parse {
    const ParsePlan& plan;
    BuildBuffer* buffer;
    Recent* recent;
};

// The longest recent MATCH, still inside the window, whose bytes of OLD are NEW's at `at`.
Choice RepeatAt(const Parse& parse, uint32_t at) {
    const ParsePlan& plan = parse.plan;
    Choice best = {at, 0, 0, true};
    if (plan.newLength - at < kMinMatch)
        return best;
    const Recent& recent = *parse.recent;
    const uint64_t streamNow = BuildStreamLength(*parse.buffer);
    uint32_t slot = recent.heads[HeadOf(plan.newBase + at)];
    for (uint32_t tries = 0; slot != kNone && tries < kRepeatTries; tries++) {
        const RecentMatch& m = recent.ring[slot];
        if (streamNow - m.streamAt > kWindow - kMaxCommandSize)
            break;  // older ones lie further back still
        if (m.length > best.length && m.length <= plan.newLength - at &&
            memcmp(plan.oldBase + m.offset, plan.newBase + at, m.length) == 0)
            best = {at, m.offset, m.length, true};
        slot = m.previous;
    }
    return best;
}

void NoteMatch(Parse* parse, uint32_t offset, uint32_t length, uint64_t streamAt) {
    Recent* recent = parse->recent;
    const uint32_t slot = static_cast<uint32_t>(recent->count % kRecentCommands);
    const uint32_t head = HeadOf(parse->plan.oldBase + offset);
    // A reused slot may still be another chain's link. Following it leads to a command of another
    // head, which its comparison then turns down: every candidate is compared in full. Only a link
    // to itself is cut, which would have the walk try one command again and again.
    const uint32_t previous = recent->heads[head] == slot ? kNone : recent->heads[head];
    recent->ring[slot] = {offset, length, streamAt, previous};
    recent->heads[head] = slot;
    recent->count++;
}

// What the parse would take at the fresh match `fresh` (at fresh.position): a repeat where one is
// about as long, the fresh match where it is long enough, or nothing.
Choice ChoiceAt(const Parse& parse, const Match& fresh) {
    const Choice repeat = RepeatAt(parse, fresh.position);
    if (repeat.length != 0 && (repeat.length + kRepeatAdvantage >= fresh.length ||
                               fresh.length < parse.plan.shortestFresh))
        return repeat;
    if (fresh.length >= parse.plan.shortestFresh)
        return {fresh.position, fresh.offset, fresh.length, false};
    return {fresh.position, 0, 0, false};
}

}  // namespace

ParseOutcome ParseWithRepeats(const ParsePlan& plan, BuildBuffer* buffer) {
    // 96 KiB: on the heap, since the parses run on helper threads with small stacks.
    void* block;
    if (DosAllocMem(&block, sizeof(Recent)) != 0)
        return ParseOutcome::GaveUp;
    auto* recent = static_cast<Recent*>(block);
    recent->count = 0;
    for (uint32_t& head : recent->heads)
        head = kNone;
    Parse parse = {plan, buffer, recent};
    const uint8_t* const base = plan.newBase;
    uint32_t literalStart = 0;
    uint32_t from = 0;
    ParseOutcome outcome = ParseOutcome::Written;
    uint32_t commandsSinceCheck = 0;
    while (from < plan.newLength) {
        Match fresh;
        bool exhausted = false;
        if (!plan.finder.findFrom(plan.finder.state, from, &fresh, &exhausted)) {
            if (exhausted)
                outcome = ParseOutcome::GaveUp;
            break;
        }
        Choice best = ChoiceAt(parse, fresh);
        if (best.length == 0) {
            from = fresh.position + 1;
            continue;
        }
        // Lazy matching: a command one or two positions on that covers more is worth a literal.
        bool gaveUp = false;
        for (uint32_t ahead = fresh.position + 1; ahead <= fresh.position + 2;) {
            Match later;
            if (!plan.finder.findFrom(plan.finder.state, ahead, &later, &exhausted)) {
                gaveUp = exhausted;
                break;
            }
            if (later.position > fresh.position + 2)
                break;
            const Choice next = ChoiceAt(parse, later);
            if (Score(next) > Score(best))
                best = next;
            ahead = later.position + 1;
        }
        if (gaveUp) {
            outcome = ParseOutcome::GaveUp;
            break;
        }
        if (AppendDataCommand(buffer, base + literalStart, best.position - literalStart) != 0) {
            outcome = ParseOutcome::GaveUp;
            break;
        }
        const uint64_t streamAt = BuildStreamLength(*buffer);
        if (AppendMatchCommand(buffer, best.offset, best.length) != 0) {
            outcome = ParseOutcome::GaveUp;
            break;
        }
        NoteMatch(&parse, best.offset, best.length, streamAt);
        from = literalStart = best.position + best.length;
        if (++commandsSinceCheck == 1024) {
            commandsSinceCheck = 0;
            if (Cancelled(plan.context)) {
                outcome = ParseOutcome::Cancelled;
                break;
            }
        }
    }
    DosFreeMem(recent);
    if (outcome != ParseOutcome::Written)
        return outcome;
    if (AppendDataCommand(buffer, base + literalStart, plan.newLength - literalStart) != 0)
        return ParseOutcome::GaveUp;
    return AddEndCommand(buffer) == 0 ? ParseOutcome::Written : ParseOutcome::GaveUp;
}

}  // namespace delta
