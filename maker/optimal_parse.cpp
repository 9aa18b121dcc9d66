#include "maker/optimal_parse.h"

#include <cmath>
#include <cstring>

#include "common/allocate_block.h"
#include "common/build_format.h"
#include "common/dos.h"
#include "maker/byte_compare.h"
#include "maker/match.h"

namespace delta {

namespace {

constexpr uint32_t kShortestMatch = 4;
constexpr uint32_t kOptimalChainDepth = 16;
// A match this long is taken as it is: the positions inside it are not weighed.
constexpr uint32_t kNiceLength = 128;
constexpr uint32_t kHeadBits = 20;
constexpr uint32_t kCarriedLength = 64;
constexpr uint32_t kNone = UINT32_MAX;

// Costs in sixteenths of a bit.
constexpr uint32_t kBit = 16;
constexpr uint32_t kDataHeaderCost = 10 * kBit;
constexpr uint32_t kFreshMatchCost = 22 * kBit;

uint32_t HeadOf(const uint8_t* p) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    return (word * 0x9E3779B1u) >> (32 - kHeadBits);
}

// A MATCH's cost grows with its form beyond the 3 bytes of the short ones.
uint32_t MatchCost(uint32_t offset, uint32_t length) {
    return kFreshMatchCost + 8 * kBit * (EncodeMatch(offset, length).size - 3u);
}

struct Step {
    uint32_t length;  // 0: a literal byte
    uint32_t offset;
};

}  // namespace

bool LooksLikeText(const uint8_t* bytes, uint32_t length) {
    if (length == 0)
        return false;
    const uint32_t samples = std::min<uint32_t>(length, 65536);
    uint32_t textual = 0;
    for (uint32_t k = 0; k < samples; k++) {
        const uint8_t b = bytes[static_cast<uint64_t>(length) * k / samples];
        textual += (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t';
    }
    return textual >= samples - samples / 20;
}

OptimalOutcome ParseOptimally(const ParsePlan& plan, BuildBuffer* buffer) {
    RunContext* const context = plan.context;
    const uint8_t* const oldBase = plan.oldBase;
    const uint32_t oldLength = plan.oldLength;
    const uint8_t* const newBase = plan.newBase;
    const uint32_t newLength = plan.newLength;
    const uint64_t headBytes = sizeof(uint32_t) << kHeadBits;
    const uint64_t indexBytes = headBytes + sizeof(uint32_t) * uint64_t{oldLength};
    const uint64_t pathBytes = (sizeof(uint64_t) + sizeof(Step)) * (uint64_t{newLength} + 1);
    void* indexBlock;
    if (TakeBlock(context, &indexBlock, indexBytes) != 0)
        return OptimalOutcome::GaveUp;
    void* pathBlock;
    if (TakeBlock(context, &pathBlock, pathBytes) != 0) {
        DosFreeMem(indexBlock);
        return OptimalOutcome::GaveUp;
    }
    auto* heads = static_cast<uint32_t*>(indexBlock);
    uint32_t* previous = heads + (1u << kHeadBits);
    auto* costs = static_cast<uint64_t*>(pathBlock);
    auto* steps = reinterpret_cast<Step*>(costs + newLength + 1);
    auto giveUp = [&](OptimalOutcome outcome) {
        DosFreeMem(pathBlock);
        DosFreeMem(indexBlock);
        return outcome;
    };

    // The chains of OLD's grams, newest first.
    memset(heads, 0xFF, headBytes);
    for (uint32_t p = 0; oldLength >= kShortestMatch && p <= oldLength - kShortestMatch; p++) {
        const uint32_t head = HeadOf(oldBase + p);
        previous[p] = heads[head];
        heads[head] = p;
    }
    // What a literal byte costs: its share of NEW.
    uint64_t counts[256] = {};
    for (uint32_t i = 0; i < newLength; i++)
        counts[newBase[i]]++;
    uint32_t literalCost[256];
    for (int b = 0; b < 256; b++) {
        const double share = counts[b] == 0 ? 1.0 / newLength : double(counts[b]) / newLength;
        literalCost[b] = static_cast<uint32_t>(std::max(1.0, -std::log2(share)) * kBit);
    }

    for (uint32_t i = 1; i <= newLength; i++)
        costs[i] = UINT64_MAX;
    costs[0] = 0;
    steps[0] = {0, 0};
    Match nextMatch = {kNone, 0, 0};  // the first of the search's at or after the position
    bool noMoreMatches = false;
    for (uint32_t i = 0; i < newLength; i++) {
        if (i % 65536 == 0 && Cancelled(context))
            return giveUp(OptimalOutcome::Cancelled);
        const uint64_t here = costs[i];
        // A literal, which opens a DATA command after a match.
        const bool inData = i > 0 && steps[i].length == 0;
        const uint64_t literal = here + literalCost[newBase[i]] + (inData ? 0 : kDataHeaderCost);
        if (literal < costs[i + 1]) {
            costs[i + 1] = literal;
            steps[i + 1] = {0, 0};
        }
        if (newLength - i < kShortestMatch)
            continue;
        // The search's longest match here, if it has one; else the longest the short chains offer.
        // One position into a long match, that match one byte on stands in for the search's own,
        // which is asked again only once it has grown short: a query per match or so, not per byte.
        if (nextMatch.position != kNone && nextMatch.position + 1 == i &&
            nextMatch.length > kCarriedLength) {
            nextMatch = {i, nextMatch.offset + 1, nextMatch.length - 1};
        } else if (nextMatch.position < i || (nextMatch.position == kNone && !noMoreMatches)) {
            bool exhausted = false;
            if (!plan.finder.findFrom(plan.finder.state, i, &nextMatch, &exhausted)) {
                if (exhausted)
                    return giveUp(OptimalOutcome::GaveUp);
                noMoreMatches = true;
                nextMatch.position = kNone;
            }
        }
        uint32_t bestLength = 0;
        uint32_t bestOffset = 0;
        if (nextMatch.position == i) {
            bestLength = nextMatch.length;
            bestOffset = nextMatch.offset;
        }
        uint32_t depth = bestLength >= kMinMatch ? kOptimalChainDepth : 0;
        for (uint32_t q = heads[HeadOf(newBase + i)]; q != kNone && depth < kOptimalChainDepth;
             q = previous[q], depth++) {
            const uint32_t length =
                CommonPrefix(oldBase + q, newBase + i, std::min(oldLength - q, newLength - i));
            if (length > bestLength || (length == bestLength && q < bestOffset)) {
                bestLength = length;
                bestOffset = q;
            }
        }
        if (bestLength < kShortestMatch)
            continue;
        if (bestLength >= kNiceLength) {
            // Taken whole; the positions inside are reached from here only.
            const uint64_t cost = here + MatchCost(bestOffset, bestLength);
            const uint32_t end = i + bestLength;
            if (cost < costs[end]) {
                costs[end] = cost;
                steps[end] = {bestLength, bestOffset};
            }
            // The positions inside are not expanded, so no path leads through them.
            for (uint32_t k = i + 1; k < end; k++)
                costs[k] = UINT64_MAX;
            i = end - 1;
            continue;
        }
        for (uint32_t length = kShortestMatch; length <= bestLength; length++) {
            const uint64_t cost = here + MatchCost(bestOffset, length);
            if (cost < costs[i + length]) {
                costs[i + length] = cost;
                steps[i + length] = {length, bestOffset};
            }
        }
    }
    if (costs[newLength] == UINT64_MAX)
        return giveUp(OptimalOutcome::GaveUp);

    // The path read back from NEW's end, its links turned forward in `costs`.
    uint32_t at = newLength;
    costs[newLength] = kNone;
    while (at > 0) {
        const uint32_t from = at - (steps[at].length == 0 ? 1 : steps[at].length);
        costs[from] = at;
        at = from;
    }
    uint32_t literalStart = 0;
    for (uint32_t i = 0; i < newLength;) {
        const uint32_t next = static_cast<uint32_t>(costs[i]);
        const Step step = steps[next];
        if (step.length == 0) {
            i = next;
            continue;
        }
        if (AppendDataCommand(buffer, newBase + literalStart, i - literalStart) != 0)
            return giveUp(OptimalOutcome::GaveUp);
        if (AppendMatchCommand(buffer, step.offset, step.length) != 0)
            return giveUp(OptimalOutcome::GaveUp);
        i = literalStart = next;
    }
    const bool written =
        AppendDataCommand(buffer, newBase + literalStart, newLength - literalStart) == 0 &&
        AddEndCommand(buffer) == 0;
    return giveUp(written ? OptimalOutcome::Written : OptimalOutcome::GaveUp);
}

}  // namespace delta
