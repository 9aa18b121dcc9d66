/*
 * Sets up a run from the caller's options and carries its texts and progress to the caller's
 * callbacks. PrepareRunContext has to come first, as the other functions read the callbacks,
 * thread count or lock it sets. List and TellProgress call their callback without a null test, so
 * Listing or ShowsProgress must have said yes before.
 */
#include "common/run_context.h"

#include <sched.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace delta {

void PrepareRunContext(RunContext* context, const delta_options* options) {
    delta_options defaults;
    delta_options_init(&defaults);
    const delta_options& chosen = options != nullptr ? *options : defaults;
    context->callbacks = chosen.callbacks;
    // The automatic setting is tested first and kept as 0, no limit of the caller's; any other
    // value of 1 or less becomes 1, which rules out helper threads.
    context->threads = chosen.threads == DELTA_THREADS_AUTO ? 0
                       : chosen.threads <= 1                ? 1
                                                            : static_cast<uint32_t>(chosen.threads);
    context->cancel = chosen.cancel;
    context->memoryLimit = chosen.memory_limit;
    context->memoryTaken = 0;
    context->reportsSilenced = false;
    context->reportLock = {PTHREAD_MUTEX_INITIALIZER};
    context->lastReport = 0;
    context->lastReportText[0] = '\0';
}

int AllowedThreads(const RunContext* context) {
    if (!UsesThreads(context))
        return 1;
    cpu_set_t allowed;
    const int processors =
        sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    // On 8 processors a setting of 0 gives 8 threads, 4 gives 4 and 16 gives 8. A failed affinity
    // call counts as one processor.
    const int most = context->threads == 0 ? processors : static_cast<int>(context->threads);
    return processors < most ? processors : most;
}

void Report(RunContext* context, int number, const char* format, ...) {
    if (context->reportsSilenced)
        return;
    char text[kReportTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text is formatted before the lock is taken; under it, number and text change together,
    // so two threads reporting at once cannot mix them.
    Lock(&context->reportLock);
    memcpy(context->lastReportText, text, sizeof text);
    context->lastReport = number;
    if (context->callbacks.report != nullptr)
        context->callbacks.report(context->callbacks.context, number, text);
    Unlock(&context->reportLock);
}

namespace {

// Texts for the console are short; a longer one is cut here, never written beyond.
constexpr int kLineSize = 2048;

void Tell(void (*sink)(void*, const char*, size_t), void* sinkContext, const char* format,
          va_list args) {
    char text[kLineSize];
    const int length = vsnprintf(text, sizeof text, format, args);
    // vsnprintf returns the length the whole text needed, not what it wrote: for 3000 characters
    // the sink gets the 2047 that fit before the terminator. An empty text or a format error sends
    // nothing.
    if (length > 0)
        sink(sinkContext, text, length < kLineSize ? length : kLineSize - 1);
}

}  // namespace

void Say(RunContext* context, const char* format, ...) {
    if (context->callbacks.output == nullptr || context->reportsSilenced)
        return;
    va_list args;
    va_start(args, format);
    Tell(context->callbacks.output, context->callbacks.context, format, args);
    va_end(args);
}

void SayOnErrorStream(RunContext* context, const char* format, ...) {
    if (context->callbacks.notice == nullptr || context->reportsSilenced)
        return;
    va_list args;
    va_start(args, format);
    Tell(context->callbacks.notice, context->callbacks.context, format, args);
    va_end(args);
}

void List(RunContext* context, const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    context->callbacks.listing(context->callbacks.context, line);
}

void TellProgress(RunContext* context, delta_progress_stage stage, uint64_t done, uint64_t total) {
    context->callbacks.progress(context->callbacks.context, stage, done, total);
}

}  // namespace delta
