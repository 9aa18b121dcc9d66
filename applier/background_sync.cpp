/*
 * Runs data syncs of one file descriptor on a worker thread. An ask sets a flag under the lock and
 * returns; the worker clears the flag, syncs with the lock released and keeps the first failure. A
 * worker is tried at most once per preparation, and finishing joins it before the failure is read.
 */
#include "applier/background_sync.h"

#include "common/dos.h"
#include "common/start_thread.h"

namespace {

void* MakeAskedSyncs(void* argument) {
    auto* sync = static_cast<BackgroundSync*>(argument);
    pthread_mutex_lock(&sync->lock);
    for (;;) {
        while (!sync->asked && !sync->stopping)
            pthread_cond_wait(&sync->changed, &sync->lock);
        // An ask is never dropped, so that a failure it meets is always told.
        if (!sync->asked)
            break;
        // Cleared before the sync begins, so an ask that arrives while it runs sets the flag again
        // and gets another sync; cleared afterwards, that ask would be lost.
        sync->asked = false;
        pthread_mutex_unlock(&sync->lock);
        const int failure = FileSyncData(sync->descriptor);
        pthread_mutex_lock(&sync->lock);
        if (sync->failure == 0)
            sync->failure = failure;
    }
    pthread_mutex_unlock(&sync->lock);
    return nullptr;
}

void StartWorker(BackgroundSync* sync) {
    // Cleared before the attempt, so a thread that cannot be had is not tried again at every ask.
    sync->mayStart = false;
    pthread_mutex_init(&sync->lock, nullptr);
    pthread_cond_init(&sync->changed, nullptr);
    sync->threaded = StartThread(&sync->worker, MakeAskedSyncs, sync, kApplierHelperStackSize);
    if (sync->threaded)
        return;
    pthread_cond_destroy(&sync->changed);
    pthread_mutex_destroy(&sync->lock);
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
    pthread_mutex_lock(&sync->lock);
    sync->asked = true;
    pthread_cond_signal(&sync->changed);
    pthread_mutex_unlock(&sync->lock);
}

int FinishBackgroundSync(BackgroundSync* sync) {
    // From here a late ask can no longer start a worker that nobody would join.
    sync->mayStart = false;
    if (!sync->threaded)
        return sync->failure;
    pthread_mutex_lock(&sync->lock);
    sync->stopping = true;
    pthread_cond_signal(&sync->changed);
    pthread_mutex_unlock(&sync->lock);
    pthread_join(sync->worker, nullptr);
    pthread_cond_destroy(&sync->changed);
    pthread_mutex_destroy(&sync->lock);
    sync->threaded = false;
    return sync->failure;
}
