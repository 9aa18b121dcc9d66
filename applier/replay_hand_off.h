// How the command loop hands the rest of its commands over to a second replay (see
// second_replay.h) without either of them ever writing a byte the other writes.
//
// The hand-off can only happen at a few boundaries between commands, which both sides find by the
// same rule from the same commands: the first boundary at or past every kHandOffStep bytes of
// output. The loop passes them in order and, at each one, says under the lock which one it has
// reached and learns whether it is to stop there; the second replay asks for a point only while
// the loop has not reached it. So a point the second replay was granted is one the loop still
// meets, and it stops exactly there.
#pragma once

#include <cstdint>

#include "common/threads.h"

namespace delta {

constexpr uint32_t kHandOffStep = 256u << 10;

// Counting hand-off points along the commands, from before the first one.
struct HandOffCount {
    uint64_t next = kHandOffStep;  // the output count from which the next boundary is a point
    uint32_t index = 0;            // of the last point passed; points count from 1
};

// Whether the boundary at which `written` bytes have been produced is a hand-off point; if so,
// `count` moves on to it.
inline bool PassesHandOffPoint(HandOffCount* count, uint64_t written) {
    if (written < count->next)
        return false;
    count->next = (written / kHandOffStep + 1) * kHandOffStep;
    count->index++;
    return true;
}

// A hand-off point: which one it is (counted from 1; 0 before the first), and where it is in the
// commands and in the output. The loop tells the last one it has passed in these terms, and the
// second replay notes each one it walks past.
struct HandOffPoint {
    uint32_t index;
    uint32_t position;  // of the command that starts there
    uint32_t written;   // bytes of output before it
};

struct ReplayHandOff {
    Mutex lock;
    HandOffPoint reached;
    uint32_t stopAt;  // the point the loop stops at, or 0 for none
    bool stopped;     // the loop has stopped there
};

void PrepareHandOff(ReplayHandOff* handOff);
void ReleaseHandOff(ReplayHandOff* handOff);
// The loop at a point: true when it is to stop here.
bool LoopStopsAt(ReplayHandOff* handOff, HandOffPoint place);
// Asks the loop to stop at point `index`; false when it has already reached that point.
bool AskLoopToStopAt(ReplayHandOff* handOff, uint32_t index);
HandOffPoint PlaceLoopReached(ReplayHandOff* handOff);
// The loop has ended, wherever it stood: no point can be granted any more.
void EndLoop(ReplayHandOff* handOff);
constexpr uint32_t kLoopEnded = UINT32_MAX;  // the point of a loop that has ended

}  // namespace delta
