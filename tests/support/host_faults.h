// The tests' seam of the operating-system layer (see common/host_seam.h): a test can make the N-th
// call of any service or stream function fail with a chosen code, to drive the failure site behind
// it. Linked into the test programs only.
//
// The plan is one plain struct. It is empty until a test plans or clears, so every service
// behaves as the host does; the counters cost one comparison per call.
#pragma once

#include <cstdint>

#include "common/host_seam.h"

// The tests use the core's names as its own code does.
using namespace delta;

using delta::HostCall;

struct HostFaultPlan {
    // Set by the first plan or clearing; until then no call is even counted, so that threads
    // calling the same service never write to one shared counter.
    bool armed;
    HostCall call;  // which service fails
    uint32_t nth;   // on its nth call from now (1 = the next one); 0 = no fault planned
    int code;       // the errno value it fails with (for DosRead, 0 means a short read)
    // When set, the nth call does not fail: this runs first, and the call then goes on as usual.
    // A test uses it to act at a chosen moment of a run, as another process would.
    void (*action)(void* state);
    void* actionState;
    uint32_t calls[static_cast<int>(HostCall::Count)];  // calls seen since the plan was set
};

extern HostFaultPlan HostFaults;

// Plans one failure and resets the call counters.
void PlanHostFault(HostCall call, uint32_t nth, int code);
// Plans `action(state)` to run at the nth call of `call`, which then succeeds or fails as it
// would; resets the call counters.
void PlanHostAction(HostCall call, uint32_t nth, void (*action)(void*), void* state);
// Removes any plan and resets the counters.
void ClearHostFault();
// How often `call` ran since the plan was set; lets a test find every N worth failing.
uint32_t HostCallCount(HostCall call);

// Called as the second replay decides whether it takes over (see SecondReplayDecided); null when
// no test holds the loop back.
extern void (*SecondReplayDecides)(bool takesOver);
