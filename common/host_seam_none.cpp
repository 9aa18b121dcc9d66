// The seam of the shipped library: every host call does what the host does.
#include "common/host_seam.h"

namespace delta {

bool TakeHostFault(HostCall, int*) {
    return false;
}

void SecondReplayDecided(bool) {}

}  // namespace delta
