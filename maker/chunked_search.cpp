#include "maker/chunked_search.h"

#include <algorithm>

#include "common/allocate_block.h"
#include "common/dos.h"
#include "maker/maker_threads.h"

namespace delta {

namespace {

// Chunks per thread: enough for the threads to finish at about the same moment. Some stretches of
// NEW cost many times what others do (on a 540 MB tar pair, one chunk of 9 MB took 1.2 s and most
// 0.05-0.3 s), and the search in order, with zlib behind it, waits for such a chunk. With 16
// instead of 4, pass 1 took 6-17% less on three real binaries, and the tar pair's search and zlib
// pass 6% less (medians of 5); with 64, more chunks fill their lists and leave their rest to the
// search in order.
constexpr uint32_t kChunksPerThread = 16;
constexpr uint32_t kSmallestChunk = 256u << 10;

// The most matches a chunk's walk notes: one per sizeof(Match) bytes of the chunk, so that the
// walks hold no more than NEW's length. A walk of shorter matches stops where its list is full,
// and the search answers the rest of its chunk.
uint64_t MostMatches(uint32_t chunkLength) {
    return chunkLength / sizeof(Match) + 1;
}

}  // namespace

// The walkers' shared state, in the walks' block.
struct ChunkWork {
    GramMatcher* matcher;
    FileImage newImage;  // a copy: the walks outlive the call that starts them
    ChunkWalk* chunks;
    uint32_t chunkCount;
    RunContext* context;
    uint32_t next;  // shared: the next chunk to walk, taken by AddShared
    int64_t creditPerChunk;
    uint64_t room;  // matches a chunk's list holds
    // Copied by every walker: made before any starts, since the search changes the matcher (its
    // credit, mode and tables) while they walk, and a copy made then could be torn.
    GramMatcher probe;
    Mutex lock;        // guards nothing but the waits on `walked`
    Condition walked;  // a chunk's walk is done
    Thread helpers[kMostChunkWalkers];
    bool started[kMostChunkWalkers];
};

namespace {

void WalkOneChunk(const ChunkWork& work, GramMatcher* probe, ChunkWalk* chunk) {
    probe->credit = work.creditPerChunk;
    const uint8_t* const base = work.newImage.base;
    const uint32_t length = work.newImage.length;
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

// Takes the next chunk no one has taken and walks it; false when none is left.
bool WalkTheNextChunk(ChunkWork* work, GramMatcher* probe) {
    const uint32_t k = AddShared(work->next, 1u, std::memory_order_relaxed);
    if (k >= work->chunkCount)
        return false;
    ChunkWalk* const chunk = &work->chunks[k];
    WalkOneChunk(*work, probe, chunk);
    StoreShared(chunk->walked, true, std::memory_order_release);
    Lock(&work->lock);
    WakeAll(&work->walked);
    Unlock(&work->lock);
    return true;
}

// One probe per thread, its credit set afresh for each chunk it takes.
void* WalkChunksInTurn(void* argument) {
    auto* work = static_cast<ChunkWork*>(argument);
    GramMatcher probe = work->probe;
    while (WalkTheNextChunk(work, &probe)) {
    }
    return nullptr;
}

// Until chunk `k` is walked, the calling thread waits. It walks none itself: a chunk takes long
// enough that the search, and the compression behind it, would fall behind the walks (on a 540 MB
// tar pair, in a profile, the compression then began only as the walks ended, 2 s after them).
void AwaitChunk(ChunkWork* work, uint32_t k) {
    const ChunkWalk& chunk = work->chunks[k];
    if (LoadShared(chunk.walked, std::memory_order_acquire))
        return;
    Lock(&work->lock);
    while (!LoadShared(chunk.walked, std::memory_order_acquire))
        Wait(&work->walked, &work->lock);
    Unlock(&work->lock);
}

}  // namespace

Status StartChunkWalks(RunContext* context, GramMatcher& matcher, const FileImage& newImage,
                       uint32_t threads, ChunkWalks* walks, uint32_t chunkSize) {
    *walks = {nullptr, 0, nullptr, nullptr};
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
    if (TakeBlock(context, &block, sizeof(ChunkWork) + sizeof(ChunkWalk) * count + matchBytes) != 0)
        return 0;
    auto* work = static_cast<ChunkWork*>(block);
    auto* chunks = reinterpret_cast<ChunkWalk*>(work + 1);
    auto* matches = reinterpret_cast<Match*>(chunks + count);
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t begin = k * chunkSize;
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(length, uint64_t{begin} + chunkSize));
        chunks[k] = {begin, end, matches + k * MostMatches(chunkSize), 0, false, false, false};
    }
    *walks = {chunks, count, block, work};
    // Each probe starts with its chunk's share of the matcher's credit, times the walkers, and
    // earns as it scans: the walks together may take as long as one walk of NEW on its credit
    // would. Costly queries gather in some chunks (the relocations of a program), and with a bare
    // share 17 of 60 chunks of mariadbd ran out, leaving their rest to the one walk in order.
    const uint32_t helperCount = std::min(threads, kMostChunkWalkers);
    const int64_t credit =
        static_cast<int64_t>(static_cast<double>(std::max<int64_t>(matcher.credit, 0)) * chunkSize /
                             length * helperCount);
    *work = {};
    work->matcher = &matcher;
    work->newImage = newImage;
    work->chunks = chunks;
    work->chunkCount = count;
    work->context = context;
    work->creditPerChunk = credit;
    work->room = MostMatches(chunkSize);
    work->probe = MakeGramProbe(matcher, 0);
    PrepareMutex(&work->lock);
    PrepareCondition(&work->walked);
    StoreShared(matcher.probesWalking, 1u, std::memory_order_release);
    bool any = false;
    for (uint32_t t = 0; t < helperCount; t++) {
        work->started[t] =
            StartMakerHelper(MakerHelper::ChunkWalker, &work->helpers[t], WalkChunksInTurn, work);
        any = any || work->started[t];
    }
    // Alone, the calling thread walks them all first, as the search would wait for each in turn.
    if (!any)
        return WalkTheRest(walks);
    return 0;
}

Status WalkTheRest(ChunkWalks* walks) {
    ChunkWork* const work = walks->work;
    if (work == nullptr)
        return 0;
    GramMatcher probe = work->probe;
    while (WalkTheNextChunk(work, &probe)) {
    }
    return FinishChunkWalks(walks);
}

Status FinishChunkWalks(ChunkWalks* walks) {
    ChunkWork* const work = walks->work;
    if (work == nullptr)
        return 0;
    // The search is done with the chunks: no walker takes another.
    StoreShared(work->next, work->chunkCount, std::memory_order_relaxed);
    for (uint32_t t = 0; t < kMostChunkWalkers; t++) {
        if (work->started[t])
            JoinThread(&work->helpers[t]);
    }
    ReleaseCondition(&work->walked);
    ReleaseMutex(&work->lock);
    StoreShared(work->matcher->probesWalking, 0u, std::memory_order_release);
    RunContext* const context = work->context;
    walks->work = nullptr;
    return Cancelled(context) ? kCancelled : 0;
}

Status WalkChunks(RunContext* context, GramMatcher& matcher, const FileImage& newImage,
                  uint32_t threads, ChunkWalks* walks, uint32_t chunkSize) {
    const Status status = StartChunkWalks(context, matcher, newImage, threads, walks, chunkSize);
    return status != 0 ? status : WalkTheRest(walks);
}

void ReleaseChunkWalks(ChunkWalks* walks) {
    FinishChunkWalks(walks);
    if (walks->block != nullptr)
        DosFreeMem(walks->block);
    *walks = {nullptr, 0, nullptr, nullptr};
}

WalkAnswer AnswerFromWalks(ChunkCursor* cursor, uint32_t start, Match* match, uint32_t* askFrom) {
    const ChunkWalks& walks = *cursor->walks;
    *askFrom = start;
    while (cursor->chunk < walks.chunkCount) {
        const ChunkWalk& chunk = walks.chunks[cursor->chunk];
        if (start < chunk.end) {
            if (walks.work != nullptr)
                AwaitChunk(walks.work, cursor->chunk);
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
