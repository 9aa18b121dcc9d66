#include "support/host_faults.h"

#include <cstring>

using namespace delta;

HostFaultPlan HostFaults{};

void PlanHostFault(HostCall call, uint32_t nth, int code) {
    ClearHostFault();
    HostFaults.call = call;
    HostFaults.nth = nth;
    HostFaults.code = code;
}

void PlanHostAction(HostCall call, uint32_t nth, void (*action)(void*), void* state) {
    ClearHostFault();
    HostFaults.call = call;
    HostFaults.nth = nth;
    HostFaults.action = action;
    HostFaults.actionState = state;
}

void ClearHostFault() {
    memset(&HostFaults, 0, sizeof HostFaults);
    HostFaults.armed = true;
}

bool delta::TakeHostFault(HostCall call, int* code) {
    if (!HostFaults.armed)
        return false;
    // A worker thread may take memory while the main thread reads files, so the counter is read and
    // written atomically. It is not one locked increment: that would wait for every load before it
    // on each write of the command loop, misses into OLD included. Two threads counting the same
    // call at once may lose a count; the tests that count calls run without threads.
    uint32_t* const counter = &HostFaults.calls[static_cast<int>(call)];
    const uint32_t seen = __atomic_load_n(counter, __ATOMIC_RELAXED) + 1;
    __atomic_store_n(counter, seen, __ATOMIC_RELAXED);
    if (HostFaults.nth == 0 || HostFaults.call != call || HostFaults.nth != seen) {
        return false;
    }
    if (HostFaults.action != nullptr) {
        HostFaults.action(HostFaults.actionState);
        return false;
    }
    *code = HostFaults.code;
    return true;
}

uint32_t HostCallCount(HostCall call) {
    return __atomic_load_n(&HostFaults.calls[static_cast<int>(call)], __ATOMIC_RELAXED);
}

void (*SecondReplayDecides)(bool takesOver) = nullptr;

void delta::SecondReplayDecided(bool takesOver) {
    if (SecondReplayDecides != nullptr)
        SecondReplayDecides(takesOver);
}
