/*
 * Runs a routine on a new pthread with a chosen stack size.
 */
#include "common/start_thread.h"

bool StartThread(pthread_t* thread, void* (*routine)(void*), void* argument, size_t stackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    // A refused size, such as one below PTHREAD_STACK_MIN, starts no thread.
    const bool sized = pthread_attr_setstacksize(&attributes, stackSize) == 0;
    const bool started = sized && pthread_create(thread, &attributes, routine, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}
