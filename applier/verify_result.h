// The check of what was written against the AFTER image of the build file.
#pragma once

#include <cstdint>

#include "common/build_format.h"
#include "common/byte_count.h"

namespace delta {

constexpr Status kResultInvalid = 10613;

// What the command loop has written: the count and the CRC-32 over exactly those bytes (in
// progress during the loop, finished after it).
struct OutputTally {
    uint32_t written;
    uint32_t crc;
};

// Reports 596 with the expected and actual values and the likely reasons; returns kResultInvalid.
// `actualLength` is 64 bits wide, since a command stopped early may name a count past 4 GiB.
Status ReportInvalidResult(RunContext* context, const ImageRecord& image, uint32_t actualCrc,
                           uint64_t actualLength);

// 0 when the finished tally is the AFTER image; otherwise reports as above.
Status VerifyResult(RunContext* context, const ImageRecord& image, OutputTally finished);

}  // namespace delta
