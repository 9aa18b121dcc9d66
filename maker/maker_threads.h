// deltagen's helper threads: each is started here, and joined by the routine that started it
// before that routine returns.
//
//   run's own thread: loads OLD and NEW, builds the tables, searches, compresses, writes
//    |
//    |-- table builders (gram_index.cpp): up to 15 more threads link shares of an index's
//    |      chains beside the one that started them, which joins them all before the index is used.
//    |
//    |-- stretch filler (gram_matcher.cpp): lists OLD's stretches of one byte value while the
//    |      first index is linked; the run's thread joins it once the index stands.
//    |
//    |-- long-gram builder (gram_matcher.cpp): builds the second index beside the search, which
//    |      goes on with the first and takes the second once its flag says it is complete (or
//    |      joins it at the end).
//    |
//    |-- chunk walkers (chunked_search.h): beside the search, walk chunks of NEW against the
//    |      first index, taking the next chunk from a shared count until none is left. The run's
//    |      thread, searching in order, waits on the `walked` condition for the chunk it reaches,
//    |      and joins them all once pass 1 ends.
//    |
//    |-- overlapped compression (overlapped_compression.h): compresses the commands pass 1 has
//    |      written so far, waiting on its `wake` condition for more; pass 2 joins it once the
//    |      last command is in.
//    |
//    |-- --best's candidates (best_build_file.h): after pass 1, one thread per other parse makes
//    |      and compresses its commands while the run's thread compresses pass 1's; the run's
//    |      thread joins them all before it weighs them.
//    |
//    `-- piece compressors (sectioned_build_file.cpp): at level 3, compress the sections'
//           pieces, taking the next from a shared count until none is left; the run's thread
//           compresses pieces too and joins them all before the build file is put together.
//
// A run with one thread (delta_options.threads 1) starts none of them: every step then runs on
// the run's own thread, in one fixed order.
//
// Each of them saves 10% or more of a run on a real binary pair (bench/compare with each disabled
// in turn). A thread that built the first index while NEW was read saved at most 7% on any pair,
// and none on the real ones, and was taken out.
#pragma once

#include <cstdint>

#include "common/threads.h"

namespace delta {

enum class MakerHelper : uint8_t {
    TableBuilder,
    LongGramBuilder,
    Compression,
    ChunkWalker,
    BestCandidate,
    StretchFiller,
    SectionCompressor,
};

// The most chunk walkers beside the thread that starts them.
constexpr uint32_t kMostChunkWalkers = 63;

// Starts `routine(argument)` as the helper; false when the host gives no thread (the caller then
// does the work itself, or goes without it). Whether the run allows threads is the caller's to
// ask, since the builders' count comes from it.
bool StartMakerHelper(MakerHelper helper, Thread* thread, void* (*routine)(void*), void* argument);

}  // namespace delta
