// The build commands uncompressed on a second thread while the command loop already replays them.
//
// On a large binary the one zlib stream of commands takes about as long to inflate as the replay
// takes to write them (10.8 MB of commands, 2 million of them, for a 35 MB result), and the replay
// needs only the commands in front of it. So the stream is inflated into its block a piece at a
// time, and each piece is published once it is whole; a reader takes the bytes published so far
// and waits only where it overtakes the inflating.
//
// The outcome is exactly that of one `uncompress` call over the same block: the same bytes, the
// same count, and the same result code, including for a stream that is damaged, cut short or
// longer than its block. A damaged stream may be known only at its end, where zlib checks its
// Adler-32, so a reader must not act on the commands as final before FinishCommandFeed.
#pragma once

#include <cstdint>

#include "common/threads.h"

namespace delta {

struct CommandFeed {
    const uint8_t* input;  // the compressed commands
    uint32_t inputLength;
    uint8_t* output;  // the block they are inflated into
    uint32_t outputLength;
    Thread thread;
    bool started;  // the thread runs or has not been joined yet
    Mutex lock;
    Condition grown;
    // Written by the thread; read without the lock through FeedProduced and FeedEnded, waited for
    // under it.
    uint32_t produced;  // bytes of `output` that are whole
    bool ended;
    int result;  // once ended: what uncompress returns for this stream
};

// Starts inflating `inputLength` bytes at `input` into the `outputLength` bytes at `output`, on a
// thread of its own; false when no thread can be had (then nothing has been started).
bool StartCommandFeed(CommandFeed* feed, const uint8_t* input, uint32_t inputLength,
                      uint8_t* output, uint32_t outputLength);

// How many bytes are whole so far, and whether the stream has ended; neither waits.
uint32_t FeedProduced(const CommandFeed& feed);
bool FeedEnded(const CommandFeed& feed);

// Waits until at least `count` bytes are whole or the stream has ended, and returns how many are.
uint32_t AwaitFeed(CommandFeed* feed, uint32_t count);

// Waits for the end of the stream and returns the result that uncompress would give; `*produced`
// gets the count of bytes inflated.
int FinishCommandFeed(CommandFeed* feed, uint32_t* produced);

}  // namespace delta
