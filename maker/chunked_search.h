// Pass 1's search on several cores, with the very commands of one.
//
// The greedy search (match.h) is a walk of `start` along NEW: from start, the first position with
// a match, and start moves behind that match. The answer at a tried position depends only on the
// position, so a walk is fully told by the starts it passes through, and two walks that ever share
// a start share everything after it. More than that: from any start in [e, p], where e is where a
// match of a walk ended and p is where that walk's next match begins, the first position with a
// match is p, since no position in between has one. So a walk that reaches such a gap of another
// walk joins it at p.
//
// NEW is cut into chunks, and probes (see MakeGramProbe) walk them at once, each from its chunk's
// first byte, noting every match until the chunk's end. The search then walks NEW once more, in
// order, on the calling thread: wherever its start lies in a gap of a chunk's walk, the chunk's
// next match is its answer; only a start inside one of the chunk's matches (where the walk arriving
// from the chunk before has not yet met this one) asks the matcher. The walk before the first
// chunk boundary it crosses is the chunk's own, so the matcher is asked only on the way from one
// walk into the next, a few positions at each boundary, where the two meet within a match or two.
// A chunk whose probe ran out of credit (and could borrow none that other walks left) or of room
// for its matches (and found no spare list) is answered by the matcher from where the probe
// stopped, and a chunk's final gap leads into the next chunk's first: no match lies before that
// chunk begins.
//
// The walk in order need not wait for all the chunks: it goes on as soon as the chunk it reaches
// is walked, and waits for it where it is not. So the commands reach the compression
// (overlapped_compression.h) while the later chunks are still walked, and zlib's pass, which only
// one thread can make, runs beside the search instead of after it.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/file_image.h"
#include "maker/gram_matcher.h"
#include "maker/match.h"

namespace delta {

// One chunk's walk: its matches in order, the first from the chunk's start on, in the chunk's own
// list and then, where that filled, in the spare lists in `rest` (each with the same fields, the
// walk going on from the end of the last match before it). On the last of these lists: with
// `complete`, the walk reached the chunk's end, so no match starts after the last one's end and
// before `end`; with `lastOpen`, the last match reaches past the chunk's end and was measured no
// further: only where it starts is sure.
struct ChunkWalk {
    uint32_t begin;
    uint32_t end;
    Match* matches;
    uint32_t room;  // matches the list holds
    uint32_t count;
    bool complete;
    bool lastOpen;
    bool walked;      // shared, on a chunk's own list: set once its whole walk is done, and only
                      // then is the rest read
    ChunkWalk* rest;  // the spare list the walk went on in, or null
};

struct ChunkWork;

struct ChunkWalks {
    ChunkWalk* chunks;
    uint32_t chunkCount;
    void* block;      // the chunks, their matches and the work, taken at once
    ChunkWork* work;  // the walkers' while they may still run, else null
};

// Below this much of NEW, one walk is all there is.
constexpr uint32_t kSmallestChunkedNew = 1u << 20;

// Starts walking the chunks of NEW on `threads` helpers against the matcher's tables, which stay
// as they are until FinishChunkWalks (the matcher's probesWalking keeps them); the calling
// thread's search in order takes their answers (AnswerFromWalks). Where no helper starts, the
// calling thread walks them all before it returns. Leaves `walks` empty where there is
// nothing to gain (one thread, a short NEW, a matcher past its chains) or no memory for the walks.
// With `chunkSize` 0 the chunks are sized for the threads; tests give one.
Status StartChunkWalks(RunContext* context, GramMatcher& matcher, const FileImage& newImage,
                       uint32_t threads, ChunkWalks* walks, uint32_t chunkSize = 0);

// Joins the helpers once the search is done with the chunks: none takes another, so a chunk no
// one has taken stays unwalked. kCancelled where the run was cancelled meanwhile.
Status FinishChunkWalks(ChunkWalks* walks);

// Walks every chunk no helper has taken on the calling thread, then joins the helpers: every
// chunk is walked on return.
Status WalkTheRest(ChunkWalks* walks);

// StartChunkWalks and WalkTheRest at once: every chunk walked before the search begins.
Status WalkChunks(RunContext* context, GramMatcher& matcher, const FileImage& newImage,
                  uint32_t threads, ChunkWalks* walks, uint32_t chunkSize = 0);

// Joins any helper still walking (as FinishChunkWalks), and gives the walks back.
void ReleaseChunkWalks(ChunkWalks* walks);

// Where the search stands among the chunks, moving on as its start does.
struct ChunkCursor {
    const ChunkWalks* walks;
    uint32_t chunk;
    uint32_t match;         // in `list`: the first whose end is past the last start looked at
    const ChunkWalk* list;  // the chunk's own list or a spare one; null until the chunk is reached
};

// What the walks tell of the first match at or after `start` (which never moves back between
// calls), once the chunk that holds the answer is walked.
enum class WalkAnswer : uint8_t {
    Found,    // it is `*match`
    None,     // there is none: the walks reached NEW's end
    AskFrom,  // no position before `*askFrom` has one: the matcher answers from there
};

WalkAnswer AnswerFromWalks(ChunkCursor* cursor, uint32_t start, Match* match, uint32_t* askFrom);

}  // namespace delta
