// Where the tests reach into the operating-system layer. Every service and stream function of
// dos.h asks the seam before it does its work, so that a test can make any call fail with a chosen
// code, or act at a chosen moment of a run as another process would.
//
// The shipped library links host_seam_none.cpp, where no call ever fails; the test programs link
// a seam of their own instead (tests/support/host_faults.h). So nothing of the tests' plans lives
// in the library.
#pragma once

#include <cstdint>

namespace delta {

enum class HostCall : uint8_t {
    DosOpen,
    DosQueryFileInfo,
    DosRead,
    DosClose,
    DosAllocMem,
    MapFileView,
    DosQueryPathInfo,
    DosSetPathInfo,
    DosEditName,
    DosMove,
    DosDelete,
    StreamCreate,
    StreamCreateExclusive,
    StreamOpenAgain,
    StreamWrite,
    StreamSeekStart,
    StreamTakePermissions,
    StreamSync,
    StreamClose,
    FileClaim,  // the lock that claims a temporary file (see StreamCreateExclusive)
    Count
};

// Counts a call of `call`; returns true (and the errno value it is to fail with) when a test has
// planned this call to fail.
bool TakeHostFault(HostCall call, int* code);

// Told on the second replay's thread once it knows whether it takes the last part of the commands
// over (see second_replay.h), so that a test can hold the command loop back until then.
void SecondReplayDecided(bool takesOver);

}  // namespace delta
