#include "common/start_thread.h"

namespace {

// A thread's default stack is as large as the process's stack limit, often 8 MiB, and it is
// address space taken for as long as the process lives: the C library keeps it for reuse after
// the join. Under a memory limit (ulimit -v) that alone could make a run with threads fail where
// one without them succeeds. The helpers keep their large blocks on the heap (zlib's state too),
// and their deepest calls need a few KiB, so a small stack is ample.
constexpr size_t kThreadStackSize = 256u << 10;

}  // namespace

bool StartThread(pthread_t* thread, void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const bool sized = pthread_attr_setstacksize(&attributes, kThreadStackSize) == 0;
    const bool started = sized && pthread_create(thread, &attributes, routine, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}
