// Byte counts as both programs show them, and how a routine that can fail treats its report.
#pragma once

#include <cstdint>

#include "common/run_context.h"

namespace delta {

// Whether a routine reports a failure where it finds it, or stays quiet because its caller has
// another way on: a later attempt that reports in its turn, or a slower path that needs no block.
enum class OnFailure : uint8_t { Report, StayQuiet };

// Writes `digits` to `out` with a comma between groups of three counted from the right.
char* FormatThousands(char* out, const char* digits);

// Room for any 64-bit count with its separators and terminator.
constexpr int kCountTextSize = 32;
// A byte count as the console shows it: "%ld" with thousands separators.
char* FormatByteCount(char (&out)[kCountTextSize], uint64_t count);

}  // namespace delta
