/*
 * Forwards each call to POSIX threads on the handle inside the caller's struct; only StartThread
 * tells its caller whether it worked.
 */
#include "common/threads.h"

namespace delta {

bool StartThread(Thread* thread, void* (*routine)(void*), void* argument, size_t stackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const bool sized = pthread_attr_setstacksize(&attributes, stackSize) == 0;
    // A stack size the host refuses, such as one below its minimum, leaves `sized` false, so no
    // thread is created.
    const bool started =
        sized && pthread_create(&thread->handle, &attributes, routine, argument) == 0;
    // Reached on success and failure alike; a thread already created no longer depends on the
    // attributes.
    pthread_attr_destroy(&attributes);
    return started;
}

void JoinThread(Thread* thread) {
    pthread_join(thread->handle, nullptr);
}

void PrepareMutex(Mutex* mutex) {
    pthread_mutex_init(&mutex->handle, nullptr);
}

void ReleaseMutex(Mutex* mutex) {
    pthread_mutex_destroy(&mutex->handle);
}

void Lock(Mutex* mutex) {
    pthread_mutex_lock(&mutex->handle);
}

void Unlock(Mutex* mutex) {
    pthread_mutex_unlock(&mutex->handle);
}

void PrepareCondition(Condition* condition) {
    pthread_cond_init(&condition->handle, nullptr);
}

void ReleaseCondition(Condition* condition) {
    pthread_cond_destroy(&condition->handle);
}

void Wait(Condition* condition, Mutex* mutex) {
    // This can return without any wake, so the caller has to test its own state again in a loop.
    pthread_cond_wait(&condition->handle, &mutex->handle);
}

void WakeOne(Condition* condition) {
    pthread_cond_signal(&condition->handle);
}

void WakeAll(Condition* condition) {
    pthread_cond_broadcast(&condition->handle);
}

}  // namespace delta
