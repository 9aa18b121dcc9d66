#include "maker/maker_threads.h"

namespace delta {

namespace {

// A thread's default stack is as large as the process's stack limit, often 8 MiB, and it is
// address space taken for as long as the process lives: the C library keeps it for reuse after
// the join. Under a memory limit (ulimit -v) that alone could make a run with threads fail where
// one without them succeeds. The helpers keep their large blocks on the heap (zlib's state too),
// and their deepest calls need a few KiB, so a small stack is ample.
constexpr size_t kMakerHelperStackSize = 256u << 10;

}  // namespace

bool StartMakerHelper(MakerHelper, Thread* thread, void* (*routine)(void*), void* argument) {
    return StartThread(thread, routine, argument, kMakerHelperStackSize);
}

}  // namespace delta
