// libFuzzer target: the level-3 reader's commands. The apply target reaches them only through
// LZMA2 streams, which a mutation nearly always breaks, so here the sections come stored as they
// are, in a build file the check assembles: the input is OLD's length in two bytes
// (little-endian), OLD, the AFTER length in four bytes, the commands', differences' and literals'
// lengths in two bytes each, and their bytes.
//
// Beside the apply target's promises, a file that only failed its result's CRC must succeed once
// the CRC is that of its result, and delta_inspect must end as the replay did.
#include <sanitizer/common_interface_defs.h>

#include <cstdlib>

#include "fuzz/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SectionedOutcome outcome = CheckSectionedReplay(data, size);
    if (!outcome.failure.empty()) {
        __sanitizer_report_error_summary(outcome.failure.c_str());
        abort();
    }
    return 0;
}
