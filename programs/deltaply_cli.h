// deltaply's command line: banner, options, parameter check, environment, exit status.
#pragma once

#include <cstdint>

#include "delta.h"
#include "programs/console.h"

constexpr uint32_t kUsageStatus = 10685;

// Applies the build file as deltaply does once its parameters are checked (`oldName` and
// `newName` null when not given), the console getting every line and report. A build name of "-"
// reads the build file from standard input, a new name of "-" sends the verified result to
// standard output; the lines then go to the error stream. Returns the full 32-bit exit status: an
// OLD already up to date is a success.
uint32_t RunDeltaply(const char* buildName, const char* oldName, const char* newName,
                     ProgramSettings settings);

// Runs deltaply as the command line asks; returns the full 32-bit exit status.
uint32_t DeltaplyMain(int argc, char** argv);
