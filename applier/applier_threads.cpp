#include "applier/applier_threads.h"

namespace delta {

namespace {

// A thread's default stack is as large as the process's stack limit, often 8 MiB, and it is
// address space taken for as long as the process lives: the C library keeps it for reuse after
// the join. Under a memory limit (ulimit -v) that alone could make a run with threads fail where
// one without them succeeds. deltaply's helpers keep their large blocks on the heap (zlib's state
// too) and only read a file, inflate or replay; their deepest calls need a few KiB.
constexpr size_t kApplierHelperStackSize = 64u << 10;

}  // namespace

bool StartApplierHelper(ApplierHelper, Thread* thread, void* (*routine)(void*), void* argument) {
    return StartThread(thread, routine, argument, kApplierHelperStackSize);
}

}  // namespace delta
