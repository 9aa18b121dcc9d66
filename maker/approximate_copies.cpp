#include "maker/approximate_copies.h"

#include <algorithm>

#include "common/allocate_block.h"
#include "common/build_format.h"
#include "common/dos.h"
#include "common/sectioned_format.h"

namespace delta {

namespace {

// Two copies of one alignment are joined across at most this many bytes that their reaches leave
// between them: their difference bytes cost less than a LITERAL and another copy.
constexpr uint32_t kJoinedGap = 8;

// A copy's reach scores each agreeing byte kAgreeing and each other byte -kDiffering, and ends
// where the score is highest: it goes on through a stretch where 4 bytes in 9 agree. An even score
// stopped it before tables where every other byte changed (a 47 MB library had 0x80 added to
// 572,000 such bytes), so they became literals and new copies; 5 to 4 made that library's build
// file 5.0% smaller, a server binary's 1.2%, a debug library's 0.5% and a 4.5 MB one's 1.0%, where
// 3 to 2 made the server binary's 1.0% larger and 1 to 2 the debug library's 35% larger.
constexpr int64_t kAgreeing = 5;
constexpr int64_t kDiffering = 4;

// Where a copy's bytes come from in OLD, less where they go in NEW.
int64_t AlignmentOf(const ApproximateCopy& copy) {
    return int64_t{copy.oldStart} - copy.newStart;
}

// The next MATCH of the level-2 commands from `*at` as an anchor, `*newAt` being where in NEW the
// command at `*at` goes; false at END.
bool NextAnchor(const uint8_t* commands, uint64_t length, uint64_t* at, uint32_t* newAt,
                ApproximateCopy* anchor) {
    while (*at < length) {
        const Command command = DecodeCommandAt(commands + *at, length - *at);
        if (command.kind == CommandKind::End)
            return false;
        *at += 1u + ClassifyCode(commands[*at]).operandSize;
        const uint32_t newStart = *newAt;
        *newAt += command.length;
        if (command.kind == CommandKind::Data) {
            *at += command.length;
            continue;
        }
        *anchor = {newStart, command.offset, command.length};
        return true;
    }
    return false;
}

uint32_t CountMatches(const uint8_t* commands, uint64_t length) {
    uint32_t count = 0;
    uint64_t at = 0;
    uint32_t newAt = 0;
    ApproximateCopy anchor;
    while (NextAnchor(commands, length, &at, &newAt, &anchor))
        count++;
    return count;
}

struct Parse {
    const FileImage* old;
    const FileImage* neu;
    CopyPlan* plan;
};

// How many of NEW's `length` bytes from `newStart` equal OLD's under `alignment`, counting none
// that would fall outside OLD.
uint32_t AgreeingBytes(const Parse& p, uint32_t newStart, uint32_t length, int64_t alignment) {
    const int64_t oldStart = newStart + alignment;
    const int64_t from = std::max<int64_t>(0, -oldStart);
    const int64_t to = std::min<int64_t>(length, int64_t{p.old->length} - oldStart);
    uint32_t agreeing = 0;
    for (int64_t k = from; k < to; k++)
        agreeing += p.neu->base[newStart + k] == p.old->base[oldStart + k];
    return agreeing;
}

// The prefix of the `room` bytes after `copy` with the highest score (the empty prefix scores 0).
uint32_t ForwardReach(const Parse& p, const ApproximateCopy& copy, uint32_t room) {
    const uint32_t newFrom = copy.newStart + copy.length;
    const uint32_t oldFrom = copy.oldStart + copy.length;
    room = std::min(room, p.old->length - oldFrom);
    const uint8_t* neu = p.neu->base + newFrom;
    const uint8_t* old = p.old->base + oldFrom;
    int64_t score = 0;
    int64_t best = 0;
    uint32_t reach = 0;
    for (uint32_t k = 0; k < room; k++) {
        score += neu[k] == old[k] ? kAgreeing : -kDiffering;
        if (score > best) {
            best = score;
            reach = k + 1;
        }
    }
    return reach;
}

// The same for the `room` bytes before `copy`, going backward.
uint32_t BackwardReach(const Parse& p, const ApproximateCopy& copy, uint32_t room) {
    room = std::min(room, copy.oldStart);
    const uint8_t* neu = p.neu->base + copy.newStart;
    const uint8_t* old = p.old->base + copy.oldStart;
    int64_t score = 0;
    int64_t best = 0;
    uint32_t reach = 0;
    for (uint32_t k = 1; k <= room; k++) {
        score += neu[-int64_t{k}] == old[-int64_t{k}] ? kAgreeing : -kDiffering;
        if (score > best) {
            best = score;
            reach = k;
        }
    }
    return reach;
}

// Where the two reaches overlap, the bytes up to the split go to the earlier copy and the rest to
// the later one: the split that makes the most of them agree.
uint32_t SplitOverlap(const Parse& p, const ApproximateCopy& earlier, const ApproximateCopy& later,
                      uint32_t overlapStart, uint32_t overlap) {
    const int64_t earlierAlignment = AlignmentOf(earlier);
    const int64_t laterAlignment = AlignmentOf(later);
    int64_t gain = 0;
    int64_t best = 0;
    uint32_t split = 0;
    for (uint32_t k = 0; k < overlap; k++) {
        const uint32_t at = overlapStart + k;
        const uint8_t byte = p.neu->base[at];
        gain += int{byte == p.old->base[at + earlierAlignment]} -
                int{byte == p.old->base[at + laterAlignment]};
        if (gain > best) {
            best = gain;
            split = k + 1;
        }
    }
    return split;
}

// How much longer than what the current alignment gives an anchor of another alignment must be.
uint32_t NewAlignmentMargin(const ApproximateCopy& current, const ApproximateCopy& anchor) {
    const int64_t distance =
        int64_t{anchor.oldStart} - (int64_t{current.oldStart} + current.length);
    return kMarginPerDistanceByte * NumberSize(ZigzagEncode(distance));
}

void Emit(const Parse& p, const ApproximateCopy& copy) {
    p.plan->copies[p.plan->count++] = copy;
}

// Ends `current` somewhere in the gap before `next`, and starts `next` somewhere in it; returns
// the copy that now goes on, which is `current` itself when the two join.
ApproximateCopy Meet(const Parse& p, ApproximateCopy current, ApproximateCopy next) {
    const uint32_t gapStart = current.newStart + current.length;
    const uint32_t gap = next.newStart - gapStart;
    uint32_t forward = ForwardReach(p, current, gap);
    uint32_t backward = BackwardReach(p, next, gap);
    if (AlignmentOf(current) == AlignmentOf(next) && forward + backward + kJoinedGap >= gap) {
        current.length = next.newStart + next.length - current.newStart;
        return current;
    }
    if (forward + backward > gap) {
        const uint32_t overlap = forward + backward - gap;
        const uint32_t split = SplitOverlap(p, current, next, next.newStart - backward, overlap);
        forward = forward - overlap + split;
        backward -= split;
    }
    current.length += forward;
    Emit(p, current);
    next.newStart -= backward;
    next.oldStart -= backward;
    next.length += backward;
    return next;
}

}  // namespace

Status FindApproximateCopies(RunContext* context, const FileImage& old, const FileImage& neu,
                             const uint8_t* commands, uint64_t length, CopyPlan* plan) {
    *plan = {};
    const uint32_t matches = CountMatches(commands, length);
    if (matches == 0)
        return 0;
    void* block;
    const Status status =
        AllocateBlock(context, &block, uint64_t{matches} * sizeof(ApproximateCopy), 529);
    if (status != 0)
        return status;
    plan->copies = static_cast<ApproximateCopy*>(block);
    const Parse p = {&old, &neu, plan};
    bool started = false;
    ApproximateCopy current = {};
    uint64_t at = 0;
    uint32_t newAt = 0;
    ApproximateCopy anchor;
    while (NextAnchor(commands, length, &at, &newAt, &anchor)) {
        if (!started) {
            current = anchor;
            const uint32_t backward = BackwardReach(p, current, current.newStart);
            current.newStart -= backward;
            current.oldStart -= backward;
            current.length += backward;
            started = true;
            continue;
        }
        if (AlignmentOf(anchor) != AlignmentOf(current) &&
            anchor.length <=
                AgreeingBytes(p, anchor.newStart, anchor.length, AlignmentOf(current)) +
                    NewAlignmentMargin(current, anchor))
            continue;
        current = Meet(p, current, anchor);
        if ((plan->count & 0xFFF) == 0 && Cancelled(context)) {
            ReleaseCopyPlan(plan);
            return kCancelled;
        }
    }
    if (started) {
        const uint32_t end = current.newStart + current.length;
        current.length += ForwardReach(p, current, neu.length - end);
        Emit(p, current);
    }
    return 0;
}

void ReleaseCopyPlan(CopyPlan* plan) {
    if (plan->copies != nullptr)
        DosFreeMem(plan->copies);
    *plan = {};
}

}  // namespace delta
