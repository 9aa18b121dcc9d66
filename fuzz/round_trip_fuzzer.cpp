// libFuzzer target: OLD and NEW chosen by the fuzzer go through the maker's routines and back
// through the applier's. The input is OLD's length in two bytes (little-endian), OLD, then NEW.
//
// The build file, stored and compressed, must give NEW exactly, and the suffix-array matcher that
// deltagen uses must write the very command stream of the literal search that defines it.
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>
#include <string>

#include "fuzz/checks.h"

using namespace delta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = CheckRoundTrip(data, size);
    if (!failure.empty()) {
        __sanitizer_report_error_summary(failure.c_str());
        abort();
    }
    return 0;
}
