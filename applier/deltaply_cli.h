// deltaply's command line: banner, parameter check, environment, exit status.
#pragma once

#include "common/console.h"

constexpr Status kUsageStatus = 10685;

// Runs deltaply as the command line asks; returns the full 32-bit exit status.
Status DeltaplyMain(int argc, char** argv);

// The exit status for ApplyBuildFile's result: an up-to-date file is a success.
Status ExitStatusFor(Status applied);
