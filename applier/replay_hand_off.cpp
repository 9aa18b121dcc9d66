/*
 * Keeps the loop's progress and the stop request under one mutex, so a request is either granted
 * before the loop reports that point or refused.
 */
#include "applier/replay_hand_off.h"

namespace delta {

void PrepareHandOff(ReplayHandOff* handOff) {
    *handOff = {};
    PrepareMutex(&handOff->lock);
}

void ReleaseHandOff(ReplayHandOff* handOff) {
    ReleaseMutex(&handOff->lock);
}

bool LoopStopsAt(ReplayHandOff* handOff, HandOffPoint place) {
    Lock(&handOff->lock);
    handOff->reached = place;
    handOff->stopped = handOff->stopAt == place.index;
    const bool stops = handOff->stopped;
    Unlock(&handOff->lock);
    return stops;
}

bool AskLoopToStopAt(ReplayHandOff* handOff, uint32_t index) {
    Lock(&handOff->lock);
    // With reached.index at 3, point 3 is refused because the loop has already made its choice
    // there; 4 is granted.
    const bool granted = handOff->reached.index < index;
    if (granted)
        handOff->stopAt = index;
    Unlock(&handOff->lock);
    return granted;
}

HandOffPoint PlaceLoopReached(ReplayHandOff* handOff) {
    Lock(&handOff->lock);
    const HandOffPoint reached = handOff->reached;
    Unlock(&handOff->lock);
    return reached;
}

void EndLoop(ReplayHandOff* handOff) {
    Lock(&handOff->lock);
    // No index exceeds UINT32_MAX, so AskLoopToStopAt refuses from here on.
    handOff->reached.index = kLoopEnded;
    Unlock(&handOff->lock);
}

}  // namespace delta
