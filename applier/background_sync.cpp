/*
 * Hands file syncs to one worker thread through a flag rather than a queue. PrepareBackgroundSync
 * comes first, an explicit start or the first ask creates the worker, and FinishBackgroundSync
 * joins it. The mutex and condition are kept only for a started worker, so the routines test
 * `threaded` before locking.
 */
#include "applier/background_sync.h"

#include "applier/applier_threads.h"
#include "common/dos.h"

namespace delta {

namespace {

void* MakeAskedSyncs(void* argument) {
    auto* sync = static_cast<BackgroundSync*>(argument);
    Lock(&sync->lock);
    for (;;) {
        while (!sync->asked && !sync->stopping)
            Wait(&sync->changed, &sync->lock);
        // An ask is never dropped, so that a failure it meets is always told.
        if (!sync->asked)
            break;
        // Cleared before the lock is dropped, so an ask made during the sync sets it again and
        // gets another round.
        sync->asked = false;
        Unlock(&sync->lock);
        const int failure = FileSyncData(sync->descriptor);
        Lock(&sync->lock);
        if (sync->failure == 0)
            sync->failure = failure;
    }
    Unlock(&sync->lock);
    return nullptr;
}

void StartWorker(BackgroundSync* sync) {
    // Cleared before the attempt, so a thread that could not start is not tried again at each ask.
    sync->mayStart = false;
    PrepareMutex(&sync->lock);
    PrepareCondition(&sync->changed);
    sync->threaded =
        StartApplierHelper(ApplierHelper::BackgroundSync, &sync->worker, MakeAskedSyncs, sync);
    if (sync->threaded)
        return;
    ReleaseCondition(&sync->changed);
    ReleaseMutex(&sync->lock);
}

}  // namespace

void PrepareBackgroundSync(BackgroundSync* sync, FILE* stream, bool useThread) {
    *sync = {};
    sync->descriptor = StreamDescriptor(stream);
    sync->mayStart = useThread;
}

void StartBackgroundSync(BackgroundSync* sync) {
    if (sync->mayStart)
        StartWorker(sync);
}

void AskForSync(BackgroundSync* sync) {
    if (sync->mayStart)
        StartWorker(sync);
    if (!sync->threaded)
        return;
    Lock(&sync->lock);
    sync->asked = true;
    WakeOne(&sync->changed);
    Unlock(&sync->lock);
}

int FinishBackgroundSync(BackgroundSync* sync) {
    sync->mayStart = false;
    if (!sync->threaded)
        return sync->failure;
    Lock(&sync->lock);
    sync->stopping = true;
    WakeOne(&sync->changed);
    Unlock(&sync->lock);
    JoinThread(&sync->worker);
    ReleaseCondition(&sync->changed);
    ReleaseMutex(&sync->lock);
    sync->threaded = false;
    // The join has ended the worker, so `failure` can be read without the lock.
    return sync->failure;
}

}  // namespace delta
