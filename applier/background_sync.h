// The temporary file's data synced on a second thread while the commands are still being written.
//
// On this kind of machine a sync takes time in proportion to what was written since the sync
// before it, even when the kernel wrote the pages out long ago: after a 35 MB result, with
// writeback started every 2 MiB all along, the final sync still took about 40 ms, what the disk
// takes for 35 MB from the start. So the command loop asks for a sync every few MiB, and a worker
// makes it while the loop goes on; the final sync then finds only the last few MiB left.
//
// The worker syncs the file's descriptor and never touches the stream, which stays the loop's. A
// failure of its syncs is kept for the final sync to report: the kernel tells of a failed write
// only to the first sync that follows it, and that may be the worker's.
#pragma once

#include <cstdio>

#include "common/threads.h"

namespace delta {

struct BackgroundSync {
    int descriptor;
    bool mayStart;  // a worker may still be started
    bool threaded;  // the worker runs
    // Shared with the worker, under `lock`:
    Mutex lock;
    Condition changed;
    bool asked;  // a sync is wanted that the worker has not begun
    bool stopping;
    int failure;  // the errno value of the first of its syncs that failed, or 0
    Thread worker;
};

// Prepares to sync the file of `stream`. No worker starts before the first AskForSync, so that a
// short result costs no thread; without `useThread` none ever starts.
void PrepareBackgroundSync(BackgroundSync* sync, FILE* stream, bool useThread);

// Starts the worker now, where one may run. Until it has started, only the loop's own thread may
// ask for syncs; from then on, any thread may.
void StartBackgroundSync(BackgroundSync* sync);
// Asks for a sync of what has reached the file so far and returns at once: a sync begins after
// every ask, though asks that come while a sync runs share the next one. Does nothing when no
// worker can run.
void AskForSync(BackgroundSync* sync);

// Stops the worker once it has made the syncs asked for, and returns the first failure of its
// syncs or 0. Safe on a prepared or zeroed sync, and more than once.
int FinishBackgroundSync(BackgroundSync* sync);

}  // namespace delta
