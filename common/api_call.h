// What every call of the public interface does around the core: a run context from the caller's
// options, and the caller's delta_result filled from the run's outcome.
#pragma once

#include "common/run_context.h"

namespace delta {

// The outcome of a run, as the caller sees it, and its status. A status below 10000 is the return
// code of a host call, which is its errno value.
delta_status FinishCall(const RunContext& context, Status status, delta_result* result,
                        bool alreadyUpToDate = false);

// A size that the format's 32-bit lengths cannot hold is refused as a file of 4 GiB or more is
// (report 70, EFBIG), with `name` naming it; 0 for one that fits.
Status RefuseTooLong(RunContext* context, size_t length, const char* name);

}  // namespace delta
