// Pass 2 on a second thread while pass 1 still writes the commands.
//
// The build file holds the commands as one zlib stream made at level 9, which on a large command
// stream costs as long as the search itself or longer. zlib makes the same stream whether it is
// handed the input in one piece or in many without a flush in between, so a second thread can
// compress what pass 1 has written so far while pass 1 goes on, and finish once the last command
// is in. The bytes are those of one call (CompressBlock); the tests compare the two.
//
// Memory. While pass 1 runs, OLD, NEW and the tables are still held, and deltagen's budget leaves
// for the command stream the build buffer's size: the commands written, the compressed bytes so
// far and zlib's own state together stay within it, and the compressor waits for the end of
// pass 1 (when the rest is given back) before it would go further. Commands that compress well
// are thus compressed almost entirely during the search; commands that barely do, after it, as
// without a second thread.
//
// Whatever goes wrong here (no thread, no block, zlib refusing) only means that pass 2 runs on
// its own after pass 1, which reports its own failures as always; nothing is reported here.
#pragma once

#include <pthread.h>
#include <zlib.h>

#include <cstdint>

struct OverlappedCompression {
    bool running;  // the thread is started and not yet joined
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    const uint8_t* commands;  // the build buffer's block
    uint64_t bound;           // the build buffer's size: what the stream may take during pass 1
    // Guarded by `lock`:
    uint64_t published;  // how much of the stream pass 1 has written so far
    bool passOver;       // pass 1 has ended and given its blocks back; `published` is final
    bool abandoned;      // the result will not be used: stop soon
    // The thread's own until it is joined:
    z_stream stream;
    uint8_t* output;  // the work block, as large as the build buffer
    uint64_t consumed;
    bool failed;  // zlib did not finish the stream
};

// Starts the thread over a build buffer of `bound` bytes at `commands`. Returns false when there
// is to be no overlap (no thread, block or zlib stream), leaving nothing held.
bool StartOverlappedCompression(OverlappedCompression* oc, const uint8_t* commands, uint64_t bound);

// Pass 1 has written `length` bytes of the stream.
void PublishCommands(OverlappedCompression* oc, uint64_t length);

// Pass 1 has ended with `length` bytes and given back OLD, NEW and the tables. Waits for the
// stream to be finished; returns true and the compressed length in `*compressed` when zlib
// finished it, and leaves the compressed bytes in `oc->output`.
bool FinishOverlappedCompression(OverlappedCompression* oc, uint64_t length, uint64_t* compressed);

// Stops the thread if it still runs and gives everything back; a second call does nothing.
void EndOverlappedCompression(OverlappedCompression* oc);
