/*
 * Counts the calls of each kind and makes one planned call fail with a chosen code.
 */
#include "common/host_faults.h"

#include <cstring>

HostFaultPlan HostFaults{};

void PlanHostFault(HostCall call, uint32_t nth, int code) {
    // This zeroes the counters too, so `nth` counts from here.
    ClearHostFault();
    HostFaults.call = call;
    HostFaults.nth = nth;
    HostFaults.code = code;
}

void ClearHostFault() {
    memset(&HostFaults, 0, sizeof HostFaults);
}

bool TakeHostFault(HostCall call, int* code) {
    // Atomic, since a worker thread may take memory while the main thread reads files.
    const uint32_t seen =
        __atomic_add_fetch(&HostFaults.calls[static_cast<int>(call)], 1, __ATOMIC_RELAXED);
    // With `nth` 3 the third call fails and the fourth goes through; 0 plans nothing.
    if (HostFaults.nth == 0 || HostFaults.call != call || HostFaults.nth != seen) {
        return false;
    }
    *code = HostFaults.code;
    return true;
}

uint32_t HostCallCount(HostCall call) {
    return HostFaults.calls[static_cast<int>(call)];
}
