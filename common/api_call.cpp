/*
 * Turns a run's outcome into the caller's delta_result, refuses lengths beyond 32 bits, and holds
 * the small C entry points for the version, default options and freeing blocks.
 */
#include "common/api_call.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/dos.h"

namespace delta {

namespace {

constexpr Status kFirstFixedStatus = 10000;

}  // namespace

delta_status FinishCall(const RunContext& context, Status status, delta_result* result,
                        bool alreadyUpToDate) {
    // A null result is allowed, and then the caller gets just the status.
    if (result == nullptr)
        return status;
    *result = {};
    result->status = status;
    result->already_up_to_date = alreadyUpToDate ? 1 : 0;
    // Success leaves the report, text and error zero from the clearing above.
    if (status == 0)
        return status;
    // Every helper of the run has ended, so the last report stands.
    result->report = context.lastReport;
    memcpy(result->text, context.lastReportText, sizeof result->text);
    // A status of 10000 or more is no errno value, so error stays 0.
    if (status < kFirstFixedStatus)
        result->error = static_cast<int>(status);
    return status;
}

Status RefuseTooLong(RunContext* context, size_t length, const char* name) {
    if (length <= UINT32_MAX)
        return 0;
    Report(context, 70, "Can't get file information for \"%s\" (DosRc = %lu)", name,
           static_cast<unsigned long>(EFBIG));
    return EFBIG;
}

}  // namespace delta

using namespace delta;

extern "C" {

unsigned delta_version(void) {
    return DELTA_VERSION;
}

const char* delta_version_string(void) {
    return DELTA_VERSION_STRING;
}

void delta_options_init(delta_options* options) {
    *options = {};
    options->threads = DELTA_THREADS_AUTO;
}

void delta_free(void* block) {
    // Null is skipped, so it never reaches DosFreeMem.
    if (block != nullptr)
        DosFreeMem(block);
}

}  // extern "C"
