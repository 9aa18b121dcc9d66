#include "maker/best_build_file.h"

#include <zlib.h>

#include <cstring>

#include "common/allocate_block.h"
#include "common/build_format.h"
#include "common/dos.h"
#include "maker/build_file_writer.h"
#include "maker/maker_threads.h"
#include "maker/optimal_parse.h"
#include "maker/repeat_aware_parse.h"
#include "maker/strong_deflate.h"

namespace delta {

namespace {

// The parses' shortest fresh matches; candidate 0 is the greedy search's stream, and the last the
// optimal parse, tried where NEW looks like text and is at most kMostOptimalNew bytes long.
constexpr uint32_t kShortestFresh[] = {7, 9, 11};
constexpr uint32_t kRepeatParses = sizeof kShortestFresh / sizeof kShortestFresh[0];
constexpr uint32_t kCandidates = 1 + kRepeatParses + 1;
constexpr uint32_t kOptimal = kCandidates - 1;
constexpr uint32_t kMostOptimalNew = 64u << 20;

// Chain steps a parse's probe may take for each byte of OLD and NEW before it gives up; parses
// ask about more positions than the greedy search does, two ahead of each command.
constexpr int64_t kParseCreditPerByte = 8;

// How a parse asks for matches: a probe of the search's chains while they stand, else the suffix
// array that took over from them, which is only read.
struct Finder {
    GramMatcher probe;
    const SuffixMatcher* suffixes;
    const FileImage* newImage;
};

bool FindFrom(void* state, uint32_t from, Match* match, bool* exhausted) {
    auto* finder = static_cast<Finder*>(state);
    const FileImage& neu = *finder->newImage;
    *exhausted = false;
    if (finder->suffixes != nullptr)
        return FindNextSuffixMatch(finder->suffixes, neu.base, neu.length, from, match);
    bool open;
    return FindGramMatchBefore(&finder->probe, neu.base, neu.length, from, neu.length, match,
                               exhausted, &open);
}

struct Candidate {
    RunContext* context;
    const BestInputs* inputs;
    uint32_t shortestFresh;  // 0: the greedy search's stream, or the optimal parse's
    bool optimal;
    // What it gives, when `made`.
    bool made;
    uint8_t* block;
    uint64_t length;
    uint32_t uncompressedLength;
    uint64_t streamLength;
    bool strong;
    uint64_t zlibLength;  // what zlib alone gives, or the stream's length where it gives no less
};

void Give(uint8_t* block) {
    if (block != nullptr)
        DosFreeMem(block);
}

// The parse's stream in a block of its own; null when it is no candidate.
uint8_t* ParseStream(Candidate* c, uint64_t* streamLength) {
    const BestInputs& in = *c->inputs;
    const uint64_t capacity = in.prefixLength + in.newImage->length + kMaxDataHeaderSize + 1;
    void* block;
    if (TakeBlock(c->context, &block, capacity) != 0)
        return nullptr;
    BuildBuffer buffer = {c->context, static_cast<uint8_t*>(block), capacity,
                          0,          static_cast<uint8_t*>(block), capacity};
    AddToBuildBuffer(&buffer, in.commands, in.prefixLength);
    Finder finder = {{}, nullptr, in.newImage};
    if (in.matcher->mode == GramMode::Suffixes)
        finder.suffixes = &in.matcher->suffixes;
    else
        finder.probe =
            MakeGramProbe(*in.matcher, kParseCreditPerByte *
                                           (int64_t{in.oldImage->length} + in.newImage->length));
    const ParsePlan plan = {in.oldImage->base,   in.oldImage->length, in.newImage->base,
                            in.newImage->length, c->shortestFresh,    {FindFrom, &finder},
                            c->context};
    const bool written = c->optimal ? ParseOptimally(plan, &buffer) == OptimalOutcome::Written
                                    : ParseWithRepeats(plan, &buffer) == ParseOutcome::Written;
    if (!written) {
        Give(buffer.base);
        return nullptr;
    }
    *streamLength = BuildStreamLength(buffer);
    return buffer.base;
}

// zlib at level 9, then libdeflate at level 12 within what zlib took, and the shorter of the two;
// the stream as it is when neither is shorter. Takes over `stream` when it is not the default's.
void CompressCandidate(Candidate* c, const uint8_t* stream, uint64_t length, uint8_t* owned) {
    void* zlibBlock = nullptr;
    uint64_t zlibLength = length;
    if (length <= UINT32_MAX && TakeBlock(c->context, &zlibBlock, length) == 0 &&
        (CompressBlock(static_cast<uint8_t*>(zlibBlock), &zlibLength, stream, length) != Z_OK ||
         zlibLength >= length)) {
        Give(static_cast<uint8_t*>(zlibBlock));
        zlibBlock = nullptr;
    }
    const uint64_t best = zlibBlock != nullptr ? zlibLength : length;
    void* strongBlock = nullptr;
    uint64_t strongLength = best;
    if (length <= UINT32_MAX && best > 0 && TakeBlock(c->context, &strongBlock, best) == 0 &&
        (!CompressStrongly(static_cast<uint8_t*>(strongBlock), &strongLength, stream, length) ||
         strongLength >= best)) {
        Give(static_cast<uint8_t*>(strongBlock));
        strongBlock = nullptr;
    }
    c->streamLength = length;
    c->zlibLength = best;
    if (strongBlock != nullptr || zlibBlock != nullptr) {
        c->strong = strongBlock != nullptr;
        c->block = static_cast<uint8_t*>(c->strong ? strongBlock : zlibBlock);
        c->length = c->strong ? strongLength : zlibLength;
        c->uncompressedLength = static_cast<uint32_t>(length);
        Give(static_cast<uint8_t*>(c->strong ? zlibBlock : nullptr));
        Give(owned);
        c->made = true;
        return;
    }
    // Incompressible: the stream itself, as the default writes it then.
    if (owned == nullptr) {
        void* copy;
        if (TakeBlock(c->context, &copy, length) != 0)
            return;
        memcpy(copy, stream, length);
        owned = static_cast<uint8_t*>(copy);
    }
    c->made = true;
    c->block = owned;
    c->length = length;
    c->uncompressedLength = 0;
    c->strong = false;
}

void* MakeCandidate(void* argument) {
    auto* c = static_cast<Candidate*>(argument);
    const BestInputs& in = *c->inputs;
    if (c->shortestFresh == 0 && !c->optimal) {
        CompressCandidate(c, in.commands, in.length, nullptr);
        return nullptr;
    }
    uint64_t length;
    uint8_t* stream = ParseStream(c, &length);
    if (stream != nullptr)
        CompressCandidate(c, stream, length, stream);
    return nullptr;
}

}  // namespace

Status ChooseSmallestBuild(RunContext* context, const BestInputs& inputs, ChosenBuild* chosen) {
    *chosen = {};
    Candidate candidates[kCandidates];
    for (uint32_t k = 0; k < kCandidates; k++) {
        const uint32_t shortestFresh = k >= 1 && k <= kRepeatParses ? kShortestFresh[k - 1] : 0;
        candidates[k] = {context, &inputs, shortestFresh, k == kOptimal, false, nullptr, 0, 0, 0,
                         false,   0};
    }
    const bool textual = inputs.newImage->length <= kMostOptimalNew &&
                         LooksLikeText(inputs.newImage->base, inputs.newImage->length);
    // Each parse on a thread of its own, the greedy stream's compression on the run's thread.
    Thread helpers[kCandidates];
    bool started[kCandidates] = {};
    auto wanted = [&](uint32_t k) { return k != kOptimal || textual; };
    for (uint32_t k = 1; k < kCandidates; k++) {
        if (k < inputs.threads && wanted(k))
            started[k] = StartMakerHelper(MakerHelper::BestCandidate, &helpers[k], MakeCandidate,
                                          &candidates[k]);
    }
    MakeCandidate(&candidates[0]);
    for (uint32_t k = 1; k < kCandidates; k++) {
        if (started[k])
            JoinThread(&helpers[k]);
        else if (wanted(k))
            MakeCandidate(&candidates[k]);
    }
    Candidate* best = nullptr;
    for (Candidate& c : candidates) {
        if (c.made && (best == nullptr || c.length < best->length))
            best = &c;
    }
    for (Candidate& c : candidates) {
        if (&c != best)
            Give(c.block);
    }
    if (Cancelled(context)) {
        Give(best != nullptr ? best->block : nullptr);
        return kCancelled;
    }
    if (best == nullptr || !candidates[0].made) {
        // Without even the default's, the default's own pass 2 is all there is; let it report.
        Give(best != nullptr ? best->block : nullptr);
        return 0;
    }
    *chosen = {best->block,
               best->length,
               best->uncompressedLength,
               best->streamLength,
               candidates[0].zlibLength,
               best->shortestFresh,
               best->optimal,
               best->strong};
    return 0;
}

Status WriteChosenBuildFile(RunContext* context, BuildFileDestination destination,
                            const ChosenBuild& chosen, uint32_t newLength) {
    char count[kCountTextSize];
    if (chosen.optimal)
        Say(context, "       * Kept the commands of the cheapest path through NEW");
    else if (chosen.shortestFresh == 0)
        Say(context, "       * Kept the commands of pass 1");
    else
        Say(context,
            "       * Kept the commands of a parse that prefers repeats (fresh matches of %lu "
            "bytes or more)",
            static_cast<unsigned long>(chosen.shortestFresh));
    Say(context, ", compressed by %s.\n",
        chosen.uncompressedLength == 0 ? "neither"
        : chosen.strong                ? "libdeflate at level 12"
                                       : "zlib at level 9");
    Say(context, "       * Build commands are %s bytes long (compressed to %.2f%%).\n",
        FormatByteCount(count, chosen.streamLength + kHeaderSize),
        PercentOfNew(chosen.streamLength, newLength));
    const uint64_t saved = chosen.defaultLength - chosen.length;
    char savedCount[kCountTextSize];
    Say(context,
        "       * Build commands now %s bytes long (total size %.2f%%), %s bytes smaller than "
        "without --best.\n\n",
        FormatByteCount(count, chosen.length + kHeaderSize), PercentOfNew(chosen.length, newLength),
        FormatByteCount(savedCount, saved));
    return WriteToDestination(context, destination, chosen.block, chosen.length,
                              chosen.uncompressedLength);
}

}  // namespace delta
