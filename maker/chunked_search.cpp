#include "maker/chunked_search.h"

#include <algorithm>

#include "common/allocate_block.h"
#include "common/dos.h"
#include "maker/maker_threads.h"

namespace delta {

namespace {

// Chunks per thread: enough for the threads to finish at about the same moment.
constexpr uint32_t kChunksPerThread = 4;
constexpr uint32_t kSmallestChunk = 256u << 10;

struct ChunkWork {
    const GramMatcher* matcher;
    const FileImage* newImage;
    ChunkWalks* walks;
    RunContext* context;
    uint32_t next;  // the next chunk to walk, taken by AddShared
    int64_t creditPerChunk;
    uint64_t room;  // matches a chunk's list holds
};

void WalkOneChunk(const ChunkWork& work, GramMatcher* probe, ChunkWalk* chunk) {
    probe->credit = work.creditPerChunk;
    const uint8_t* const base = work.newImage->base;
    const uint32_t length = work.newImage->length;
    uint32_t start = chunk->begin;
    chunk->count = 0;
    chunk->complete = false;
    chunk->lastOpen = false;
    while (start < chunk->end) {
        Match match;
        bool exhausted;
        bool open;
        if (!FindGramMatchBefore(probe, base, length, start, chunk->end, &match, &exhausted,
                                 &open)) {
            chunk->complete = !exhausted;
            return;
        }
        if (chunk->count == work.room)
            return;
        chunk->matches[chunk->count++] = match;
        if (open) {
            chunk->lastOpen = true;
            return;
        }
        start = match.position + match.length;
        if (Cancelled(work.context))
            return;
    }
    chunk->complete = true;
}

// One probe per thread, its credit set afresh for each chunk it takes.
void* WalkChunksInTurn(void* argument) {
    auto* work = static_cast<ChunkWork*>(argument);
    GramMatcher probe = MakeGramProbe(*work->matcher, 0);
    for (;;) {
        const uint32_t k = AddShared(work->next, 1u, std::memory_order_relaxed);
        if (k >= work->walks->chunkCount)
            return nullptr;
        WalkOneChunk(*work, &probe, &work->walks->chunks[k]);
    }
}

// The most matches a chunk's walk notes: one per sizeof(Match) bytes of the chunk, so that the
// walks hold no more than NEW's length. A walk of shorter matches stops where its list is full,
// and the search answers the rest of its chunk.
uint64_t MostMatches(uint32_t chunkLength) {
    return chunkLength / sizeof(Match) + 1;
}

}  // namespace

Status WalkChunks(RunContext* context, const GramMatcher& matcher, const FileImage& newImage,
                  uint32_t threads, ChunkWalks* walks, uint32_t chunkSize) {
    *walks = {nullptr, 0, nullptr};
    const uint32_t length = newImage.length;
    if (chunkSize == 0) {
        if (threads < 2 || length < kSmallestChunkedNew)
            return 0;
        chunkSize = std::max(kSmallestChunk, length / (threads * kChunksPerThread) + 1);
    }
    if (matcher.mode != GramMode::Chains || matcher.grams.slots == nullptr || length == 0)
        return 0;
    const uint32_t count = static_cast<uint32_t>((uint64_t{length} + chunkSize - 1) / chunkSize);
    const uint64_t matchBytes = (MostMatches(chunkSize) * count) * sizeof(Match);
    void* block;
    // The walks only save time: without their memory the search goes on alone.
    if (TakeBlock(context, &block, sizeof(ChunkWalk) * count + matchBytes) != 0)
        return 0;
    auto* chunks = static_cast<ChunkWalk*>(block);
    auto* matches = reinterpret_cast<Match*>(chunks + count);
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t begin = k * chunkSize;
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(length, uint64_t{begin} + chunkSize));
        chunks[k] = {begin, end, matches + k * MostMatches(chunkSize), 0, false, false};
    }
    *walks = {chunks, count, block};
    // Each probe starts with its chunk's share of the matcher's credit, times the walkers, and
    // earns as it scans: the walks together may take as long as one walk of NEW on its credit
    // would. Costly queries gather in some chunks (the relocations of a program), and with a bare
    // share 17 of 60 chunks of mariadbd ran out, leaving their rest to the one walk in order.
    const uint32_t helperCount = std::min(threads, kMostChunkWalkers + 1) - 1;
    const int64_t credit =
        static_cast<int64_t>(static_cast<double>(std::max<int64_t>(matcher.credit, 0)) * chunkSize /
                             length * (helperCount + 1));
    ChunkWork work = {&matcher, &newImage, walks, context, 0, credit, MostMatches(chunkSize)};
    Thread helpers[kMostChunkWalkers];
    bool started[kMostChunkWalkers] = {};
    for (uint32_t t = 0; t < helperCount; t++)
        started[t] =
            StartMakerHelper(MakerHelper::ChunkWalker, &helpers[t], WalkChunksInTurn, &work);
    WalkChunksInTurn(&work);
    for (uint32_t t = 0; t < helperCount; t++) {
        if (started[t])
            JoinThread(&helpers[t]);
    }
    return Cancelled(context) ? kCancelled : 0;
}

void ReleaseChunkWalks(ChunkWalks* walks) {
    if (walks->block != nullptr)
        DosFreeMem(walks->block);
    *walks = {nullptr, 0, nullptr};
}

WalkAnswer AnswerFromWalks(ChunkCursor* cursor, uint32_t start, Match* match, uint32_t* askFrom) {
    const ChunkWalks& walks = *cursor->walks;
    *askFrom = start;
    while (cursor->chunk < walks.chunkCount) {
        const ChunkWalk& chunk = walks.chunks[cursor->chunk];
        if (start < chunk.end) {
            // Every match behind the cursor ends at or before `start`, so `start` lies in the gap
            // before the next one, or inside it.
            while (cursor->match < chunk.count &&
                   chunk.matches[cursor->match].position + chunk.matches[cursor->match].length <=
                       start)
                cursor->match++;
            if (cursor->match < chunk.count) {
                const Match& next = chunk.matches[cursor->match];
                if (start > next.position)
                    return WalkAnswer::AskFrom;  // inside a match of the walk: not one of its
                                                 // starts
                if (chunk.lastOpen && cursor->match + 1 == chunk.count) {
                    *askFrom = next.position;  // sure where it starts, not how long it is
                    return WalkAnswer::AskFrom;
                }
                *match = next;
                return WalkAnswer::Found;
            }
            // The walk's final gap, which only a complete walk vouches for, leads into the next
            // chunk's first: no match starts before the next chunk does.
            if (!chunk.complete)
                return WalkAnswer::AskFrom;
            start = chunk.end;
            *askFrom = start;
        }
        cursor->chunk++;
        cursor->match = 0;
    }
    return WalkAnswer::None;  // past the last chunk's complete walk
}

}  // namespace delta
