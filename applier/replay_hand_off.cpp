/*
 * Settles where the command loop stops: the loop's progress and the second replay's requests meet
 * under one mutex.
 */
#include "applier/replay_hand_off.h"

void PrepareHandOff(ReplayHandOff* handOff) {
    *handOff = {};
    pthread_mutex_init(&handOff->lock, nullptr);
}

void EndHandOff(ReplayHandOff* handOff) {
    pthread_mutex_destroy(&handOff->lock);
}

bool LoopStopsAt(ReplayHandOff* handOff, LoopPlace place) {
    pthread_mutex_lock(&handOff->lock);
    handOff->reached = place;
    // A stopAt of 0 matches no point, since points count from 1.
    handOff->stopped = handOff->stopAt == place.point;
    const bool stops = handOff->stopped;
    pthread_mutex_unlock(&handOff->lock);
    return stops;
}

bool AskLoopToStopAt(ReplayHandOff* handOff, uint32_t index) {
    pthread_mutex_lock(&handOff->lock);
    // The lock spans test and store, so the loop cannot pass the point between them; at 3, index 3
    // is refused, 4 granted.
    const bool granted = handOff->reached.point < index;
    if (granted)
        handOff->stopAt = index;
    pthread_mutex_unlock(&handOff->lock);
    return granted;
}

LoopPlace PlaceLoopReached(ReplayHandOff* handOff) {
    pthread_mutex_lock(&handOff->lock);
    const LoopPlace reached = handOff->reached;
    pthread_mutex_unlock(&handOff->lock);
    return reached;
}

void EndLoop(ReplayHandOff* handOff) {
    pthread_mutex_lock(&handOff->lock);
    // No index exceeds UINT32_MAX, so later requests are refused.
    handOff->reached.point = kLoopEnded;
    pthread_mutex_unlock(&handOff->lock);
}
