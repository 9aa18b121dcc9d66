// Starting the programs' helper threads.
#pragma once

#include <pthread.h>

#include <cstddef>

// A thread's default stack is as large as the process's stack limit, often 8 MiB, and it is
// address space taken for as long as the process lives: the C library keeps it for reuse after
// the join. Under a memory limit (ulimit -v) that alone could make a run with threads fail where
// one without them succeeds. The helpers keep their large blocks on the heap (zlib's state too),
// and their deepest calls need a few KiB, so a small stack is ample. deltaply's helpers only read a
// file, sync one or inflate, and take a smaller one still: they are up to three, two of them at a
// time, where a run without threads has none.
constexpr size_t kHelperStackSize = 256u << 10;
constexpr size_t kApplierHelperStackSize = 64u << 10;

// Starts `routine(argument)` on a new thread with a stack of `stackSize` bytes; false when the host
// gives none.
bool StartThread(pthread_t* thread, void* (*routine)(void*), void* argument,
                 size_t stackSize = kHelperStackSize);
