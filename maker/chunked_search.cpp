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

// The walks' lists hold one match per sizeof(Match) bytes of NEW, so that they hold no more than
// NEW's length: half of it in each chunk's own list, one per 2 * sizeof(Match) bytes of the chunk,
// and half in spare lists that a walk whose own list is full goes on in. Short matches gather in
// some stretches of NEW (the relocations of a program, the small files of an archive), and with
// every list a chunk's own, a tar pair's chunks of 2.4 MB filled theirs and left their rest,
// 105,000 queries, to the search in order. A walk that finds no spare list left stops, and the
// search answers the rest of its chunk.
uint64_t OwnMatches(uint32_t chunkLength) {
    return chunkLength / (2 * sizeof(Match)) + 1;
}

constexpr uint64_t kFewestSpareMatches = 16;
constexpr uint64_t kMostSpareMatches = 4096;

// A spare list is as long as a chunk's own, within bounds: short enough to share out, long enough
// that few are taken.
uint64_t SpareMatches(uint32_t chunkLength) {
    return std::clamp(OwnMatches(chunkLength), kFewestSpareMatches, kMostSpareMatches);
}

uint64_t SpareCount(uint32_t newLength, uint32_t chunkLength) {
    return newLength / (2 * sizeof(Match)) / SpareMatches(chunkLength);
}

// A list of no matches yet, with room for `room` of them at `matches`.
ChunkWalk EmptyList(uint32_t begin, uint32_t end, Match* matches, uint64_t room) {
    ChunkWalk list = {};
    list.begin = begin;
    list.end = end;
    list.matches = matches;
    list.room = static_cast<uint32_t>(room);
    return list;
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
    int64_t spareCredit;  // shared: what walks left of their credit, for walks that run out
    ChunkWalk* spares;    // the spare lists, their matches' room set aside
    uint32_t spareCount;
    uint32_t sparesTaken;  // shared: taken by AddShared
    // Copied by every walker: made before any starts, since the search changes the matcher (its
    // credit, mode and tables) while they walk, and a copy made then could be torn.
    GramMatcher probe;
    Mutex lock;        // guards nothing but the waits on `walked`
    Condition walked;  // a chunk's walk is done
    Thread helpers[kMostChunkWalkers];
    bool started[kMostChunkWalkers];
};

namespace {

// A spare list for the walk on from `start`; null when none is left.
ChunkWalk* TakeSpare(ChunkWork* work, uint32_t start, uint32_t end) {
    const uint32_t k = AddShared(work->sparesTaken, 1u, std::memory_order_relaxed);
    if (k >= work->spareCount)
        return nullptr;
    ChunkWalk* const spare = &work->spares[k];
    spare->begin = start;
    spare->end = end;
    return spare;
}

// More credit for a probe that ran out, from what other walks left; false when too little is left.
// Some stretches of NEW cost many times their share (on a 540 MB tar pair, one chunk of 2.4 MB ran
// out and left 93,000 queries to the search in order), and others use a fraction of theirs.
bool BorrowCredit(ChunkWork* work, GramMatcher* probe) {
    const int64_t grant = work->creditPerChunk;
    if (grant <= 0)
        return false;
    if (SubtractShared(work->spareCredit, grant, std::memory_order_relaxed) < grant) {
        AddShared(work->spareCredit, grant, std::memory_order_relaxed);
        return false;
    }
    probe->credit += grant;
    return true;
}

// The walk's matches go to the chunk's list and then to each spare list it takes; what tells how
// the walk ended (complete, lastOpen) is set on the last of them.
void WalkOneChunk(ChunkWork* work, GramMatcher* probe, ChunkWalk* chunk) {
    probe->credit = work->creditPerChunk;
    const uint8_t* const base = work->newImage.base;
    const uint32_t length = work->newImage.length;
    const uint32_t end = chunk->end;
    uint32_t start = chunk->begin;
    ChunkWalk* list = chunk;
    while (start < end) {
        Match match;
        bool exhausted;
        bool open;
        if (!FindGramMatchBefore(probe, base, length, start, end, &match, &exhausted, &open)) {
            // Out of credit, the walk asks again from the same start with more.
            if (exhausted && BorrowCredit(work, probe))
                continue;
            list->complete = !exhausted;
            return;
        }
        if (list->count == list->room) {
            ChunkWalk* const spare = TakeSpare(work, start, end);
            if (spare == nullptr)
                return;
            list->rest = spare;
            list = spare;
        }
        list->matches[list->count++] = match;
        if (open) {
            list->lastOpen = true;
            return;
        }
        start = match.position + match.length;
        if (Cancelled(work->context))
            return;
    }
    list->complete = true;
}

// Takes the next chunk no one has taken and walks it; false when none is left.
bool WalkTheNextChunk(ChunkWork* work, GramMatcher* probe) {
    const uint32_t k = AddShared(work->next, 1u, std::memory_order_relaxed);
    if (k >= work->chunkCount)
        return false;
    ChunkWalk* const chunk = &work->chunks[k];
    WalkOneChunk(work, probe, chunk);
    if (probe->credit > 0)
        AddShared(work->spareCredit, probe->credit, std::memory_order_relaxed);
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
    const uint64_t own = OwnMatches(chunkSize);
    const uint64_t spareRoom = SpareMatches(chunkSize);
    const uint64_t spareCount = SpareCount(length, chunkSize);
    const uint64_t lists = count + spareCount;
    const uint64_t matchCount = own * count + spareRoom * spareCount;
    void* block;
    // The walks only save time: without their memory the search goes on alone.
    if (TakeBlock(context, &block,
                  sizeof(ChunkWork) + sizeof(ChunkWalk) * lists + sizeof(Match) * matchCount) != 0)
        return 0;
    auto* work = static_cast<ChunkWork*>(block);
    auto* chunks = reinterpret_cast<ChunkWalk*>(work + 1);
    ChunkWalk* const spares = chunks + count;
    auto* matches = reinterpret_cast<Match*>(spares + spareCount);
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t begin = k * chunkSize;
        const uint32_t end =
            static_cast<uint32_t>(std::min<uint64_t>(length, uint64_t{begin} + chunkSize));
        chunks[k] = EmptyList(begin, end, matches + k * own, own);
    }
    Match* const spareMatches = matches + count * own;
    for (uint64_t k = 0; k < spareCount; k++)
        spares[k] = EmptyList(0, 0, spareMatches + k * spareRoom, spareRoom);
    *walks = {chunks, count, block, work};
    // Each probe starts with its chunk's share of the matcher's credit, times the walkers, and
    // earns as it scans: the walks together may take as long as one walk of NEW on its credit
    // would. Costly queries gather in some chunks (the relocations of a program), and with a bare
    // share 17 of 60 chunks of mariadbd ran out, leaving their rest to the one walk in order. What
    // a walk leaves of its credit, a walk that runs out may borrow, so the total stays the same.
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
    work->spares = spares;
    work->spareCount = static_cast<uint32_t>(spareCount);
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
            if (cursor->list == nullptr)
                cursor->list = &chunk;
            for (;;) {
                const ChunkWalk& list = *cursor->list;
                // Every match behind the cursor ends at or before `start`, so `start` lies in the
                // gap before the next one, or inside it.
                while (cursor->match < list.count &&
                       list.matches[cursor->match].position + list.matches[cursor->match].length <=
                           start)
                    cursor->match++;
                if (cursor->match < list.count) {
                    const Match& next = list.matches[cursor->match];
                    if (start > next.position)
                        return WalkAnswer::AskFrom;  // inside a match of the walk: not one of its
                                                     // starts
                    if (list.lastOpen && cursor->match + 1 == list.count) {
                        *askFrom = next.position;  // sure where it starts, not how long it is
                        return WalkAnswer::AskFrom;
                    }
                    *match = next;
                    return WalkAnswer::Found;
                }
                // A spare list goes on from the end of the last match before it.
                if (list.rest == nullptr)
                    break;
                cursor->list = list.rest;
                cursor->match = 0;
            }
            // The walk's final gap, which only a complete walk vouches for, leads into the next
            // chunk's first: no match starts before the next chunk does.
            if (!cursor->list->complete)
                return WalkAnswer::AskFrom;
            start = chunk.end;
            *askFrom = start;
        }
        cursor->chunk++;
        cursor->match = 0;
        cursor->list = nullptr;
    }
    return WalkAnswer::None;  // past the last chunk's complete walk
}

}  // namespace delta
