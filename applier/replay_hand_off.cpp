#include "applier/replay_hand_off.h"

void PrepareHandOff(ReplayHandOff* handOff) {
    *handOff = {};
    PrepareMutex(&handOff->lock);
}

void EndHandOff(ReplayHandOff* handOff) {
    EndMutex(&handOff->lock);
}

bool LoopStopsAt(ReplayHandOff* handOff, LoopPlace place) {
    Lock(&handOff->lock);
    handOff->reached = place;
    handOff->stopped = handOff->stopAt == place.point;
    const bool stops = handOff->stopped;
    Unlock(&handOff->lock);
    return stops;
}

bool AskLoopToStopAt(ReplayHandOff* handOff, uint32_t index) {
    Lock(&handOff->lock);
    const bool granted = handOff->reached.point < index;
    if (granted)
        handOff->stopAt = index;
    Unlock(&handOff->lock);
    return granted;
}

LoopPlace PlaceLoopReached(ReplayHandOff* handOff) {
    Lock(&handOff->lock);
    const LoopPlace reached = handOff->reached;
    Unlock(&handOff->lock);
    return reached;
}

void EndLoop(ReplayHandOff* handOff) {
    Lock(&handOff->lock);
    handOff->reached.point = kLoopEnded;
    Unlock(&handOff->lock);
}
