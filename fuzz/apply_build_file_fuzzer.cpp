// libFuzzer target: a build file read and replayed against an OLD, all in memory, as deltaply
// would run it. The input is OLD's length in two bytes (little-endian), OLD, then the build file.
//
// Whatever the bytes, nothing may crash, no buffer may be read or written outside its bounds, and
// the output may never grow past the AFTER length the build file declares: a few bytes of MATCH
// commands could otherwise ask for gigabytes of disk.
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>

#include "fuzz/checks.h"

using namespace delta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ReplayOutcome outcome = CheckBuildFileReplay(data, size);
    if (!outcome.failure.empty()) {
        __sanitizer_report_error_summary(outcome.failure.c_str());
        abort();
    }
    return 0;
}
