// The host's threads, locks and conditions, and the one way the core touches a field that two
// threads share. Each program starts its helpers through one module of its own (maker_threads.h,
// applier_threads.h), which draws them and what each waits on.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>

namespace delta {

struct Thread {
    pthread_t handle;
};

struct Mutex {
    pthread_mutex_t handle;
};

struct Condition {
    pthread_cond_t handle;
};

// Starts `routine(argument)` on a new thread with a stack of `stackSize` bytes; false when the host
// gives none.
bool StartThread(Thread* thread, void* (*routine)(void*), void* argument, size_t stackSize);
void JoinThread(Thread* thread);

void PrepareMutex(Mutex* mutex);
void ReleaseMutex(Mutex* mutex);
void Lock(Mutex* mutex);
void Unlock(Mutex* mutex);

void PrepareCondition(Condition* condition);
void ReleaseCondition(Condition* condition);
// Waits, with `mutex` held, until the condition is signalled; `mutex` is held again on return.
void Wait(Condition* condition, Mutex* mutex);
void WakeOne(Condition* condition);
void WakeAll(Condition* condition);

// A field that one thread writes while another reads it stays a plain field of its plain struct,
// and both sides reach it through these.
template <typename T>
T LoadShared(const T& field, std::memory_order order) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(order);
}

template <typename T>
void StoreShared(T& field, T value, std::memory_order order) {
    std::atomic_ref<T>(field).store(value, order);
}

template <typename T>
T AddShared(T& field, T value, std::memory_order order) {
    return std::atomic_ref<T>(field).fetch_add(value, order);
}

template <typename T>
T SubtractShared(T& field, T value, std::memory_order order) {
    return std::atomic_ref<T>(field).fetch_sub(value, order);
}

}  // namespace delta
