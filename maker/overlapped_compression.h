// Pass 2 on a second thread while pass 1 still writes the commands.
//
// The build file holds the commands as one zlib stream made at level 9, which on a large command
// stream costs as long as the search itself or longer. zlib makes the same stream whether it is
// handed the input in one piece or in many without a flush in between, so a second thread can
// compress what pass 1 has written so far while pass 1 goes on, and finish once the last command
// is in. The bytes are those of one call (CompressBlock); the tests compare the two.
//
// Memory. While pass 1 runs, OLD, NEW and the tables are still held, and deltagen's budget leaves
// for the command stream the build buffer's size. The commands pass 1 has written and may still
// write, the compressed bytes so far and zlib's own state together stay within it: the
// compressed bytes only take the room that the matches have saved. Beyond that the compressor
// waits for the end of pass 1, when the rest is given back. Commands that compress well are thus
// compressed almost entirely during the search; commands that barely do, after it, as without a
// second thread.
//
// Whatever goes wrong here (no thread, no block, zlib refusing) only means that pass 2 runs on
// its own after pass 1, which reports its own failures as always; nothing is reported here.
#pragma once

#include <zlib.h>

#include <cstdint>

#include "common/run_context.h"
#include "common/threads.h"

namespace delta {

struct OverlappedCompression {
    bool running;  // the thread is started and not yet joined
    Thread thread;
    Mutex lock;
    Condition wake;
    const uint8_t* commands;  // the build buffer's block
    uint64_t bound;           // the build buffer's size: what the stream may take during pass 1
    uint64_t newLength;       // NEW's, which pass 1 describes
    // Guarded by `lock`:
    uint64_t published;  // how much of the stream pass 1 has written so far
    uint64_t described;  // how much of NEW those commands describe
    bool passOver;       // pass 1 has ended and given its blocks back; `published` is final
    bool abandoned;      // the result will not be used: stop soon
    // The thread's own until it is joined:
    z_stream stream;
    uint8_t* output;  // the work block, as large as the build buffer
    uint64_t consumed;
    bool failed;      // zlib did not finish the stream
    bool notShorter;  // ...because the stream would be at least as long as the commands
};

// How a finished compression came out.
enum class OverlapResult : uint8_t {
    Compressed,  // the stream is in `output`
    NotShorter,  // the commands stay as they are, as one call would have found
    NoStream,    // no thread, or zlib failed: pass 2 is still to be run
};

// Starts the thread over a build buffer of `bound` bytes at `commands`, which will describe
// `newLength` bytes of NEW. Returns false when there is to be no overlap (no thread, block or
// zlib stream), leaving nothing held.
bool StartOverlappedCompression(RunContext* context, OverlappedCompression* oc,
                                const uint8_t* commands, uint64_t bound, uint64_t newLength);

// Pass 1 has written `length` bytes of the stream, which describe `described` bytes of NEW.
void PublishCommands(OverlappedCompression* oc, uint64_t length, uint64_t described);

// During pass 1: whether compressing `piece` more bytes keeps the stream's share of the budget,
// `bound`, when `published` bytes of commands describe `described` of NEW's `newLength` bytes and
// `compressed` bytes have been made so far. Pass 1 may still add every byte of NEW not yet
// described, and a little more.
bool FitsBesidePass1(uint64_t bound, uint64_t published, uint64_t described, uint64_t newLength,
                     uint64_t compressed, uint64_t piece);

// Pass 1 has ended with `length` bytes and given back OLD, NEW and the tables. Waits for the
// stream to be finished. When it was, the compressed length is in `*compressed` and the bytes in
// `oc->output`.
OverlapResult FinishOverlappedCompression(OverlappedCompression* oc, uint64_t length,
                                          uint64_t* compressed);

// Stops the thread if it still runs and gives everything back; a second call does nothing.
void ReleaseOverlappedCompression(OverlappedCompression* oc);

}  // namespace delta
