// What one run of the library takes from its caller and tells it as it goes.
//
// The core never prints and keeps nothing between runs: every report, line and DEBUG listing goes
// to the caller's callbacks, and the threads it may start, the memory it may take and the flag
// that cancels it come with the run. So two runs in one process, on two threads, share nothing.
#pragma once

#include <cstdint>

#include "common/threads.h"
#include "delta.h"

namespace delta {

// A routine that can fail returns a Status: 0 for success, otherwise the operating system's return
// code of the failing call or a fixed status of the failure site (all above 10000).
using Status = uint32_t;

// A run that was cancelled ends with this, and reports nothing.
constexpr Status kCancelled = DELTA_CANCELLED;

// Room for a report's text and its terminator; a longer text is cut.
constexpr int kReportTextSize = DELTA_REPORT_TEXT_SIZE;

struct RunContext {
    delta_callbacks callbacks;
    // 1: no helper threads, every step on the caller's thread in one fixed order. Otherwise the
    // most threads that one step may share.
    uint32_t threads;
    volatile int* cancel;  // null: the run cannot be cancelled
    uint64_t memoryLimit;  // 0: none
    uint64_t memoryTaken;  // shared by the run's threads (see LoadShared)
    // While set, Report, Say and SayOnErrorStream tell nothing. The applier sets it for work it
    // does ahead of the checks that must come first; a failure met there is met again, and
    // reported, in its turn. Set and cleared on the run's own thread, never while a helper of the
    // run may report.
    bool reportsSilenced;
    // The last report told, for the caller's delta_result. Two threads of a run may report at
    // once (each part of a replay in two), so the two are set, and the callback called, under
    // the lock.
    Mutex reportLock;
    int lastReport;
    char lastReportText[kReportTextSize];
};

// A run with the given options (null: the defaults).
void PrepareRunContext(RunContext* context, const delta_options* options);

// Reports failure `number`: its text formatted into kReportTextSize characters (a longer one is
// cut, never written beyond), kept as the run's last report and handed to the report callback.
void Report(RunContext* context, int number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A text for standard output, and one for the error stream that is not a report.
void Say(RunContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SayOnErrorStream(RunContext* context, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Whether DEBUG lines are wanted, and one of them.
inline bool Listing(const RunContext* context) {
    return context->callbacks.listing != nullptr;
}
void List(RunContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the progress of pass 1 is wanted, and one step of it.
inline bool ShowsProgress(const RunContext* context) {
    return context->callbacks.progress != nullptr;
}
void TellProgress(RunContext* context, delta_progress_stage stage, uint64_t done, uint64_t total);

inline bool UsesThreads(const RunContext* context) {
    return context->threads != 1;
}

// The processors this process may run on, within what the caller allows (who may allow none).
int AllowedThreads(const RunContext* context);

// Whether the caller has asked the run to end.
inline bool Cancelled(const RunContext* context) {
    // The caller's flag may be set from a signal handler, and is read as any shared field.
    return context->cancel != nullptr &&
           LoadShared(*const_cast<int*>(context->cancel), std::memory_order_relaxed) != 0;
}

}  // namespace delta
