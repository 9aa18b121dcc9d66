/*
 * Makes one thread wait for another at a known point: the hook stores its verdict in an atomic,
 * and the action planned on the first StreamWrite polls it.
 */
#include "applier/second_replay_hold.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "applier/second_replay.h"
#include "support/host_faults.h"

using namespace delta;

namespace {

std::atomic<SecondReplayDecision> decision{SecondReplayDecision::NotYet};

void NoteDecision(bool takesOver) {
    decision = takesOver ? SecondReplayDecision::TookOver : SecondReplayDecision::LeftItToTheLoop;
}

// A run that never replays in two would wait here for nothing: the wait ends after a while.
void AwaitDecision(void*) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (decision == SecondReplayDecision::NotYet && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

void HoldTheLoopForTheSecondReplay() {
    // Resetting first matters: a verdict left from an earlier run would end the next wait at once.
    decision = SecondReplayDecision::NotYet;
    SecondReplayDecides = NoteDecision;
    PlanHostAction(HostCall::StreamWrite, 1, AwaitDecision, nullptr);
}

SecondReplayDecision EndTheHold() {
    ClearHostFault();
    SecondReplayDecides = nullptr;
    // The verdict outlives the unhooking, and stays NotYet if the hook never ran.
    return decision;
}
