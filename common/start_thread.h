// Starting the programs' helper threads.
#pragma once

#include <pthread.h>

// Starts `routine(argument)` on a new thread with a small stack; false when the host gives none.
bool StartThread(pthread_t* thread, void* (*routine)(void*), void* argument);
