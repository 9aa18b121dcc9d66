// deltagen's command line: banner, options, argument check, environment, exit status.
#pragma once

#include <cstdint>

#include "delta.h"
#include "programs/console.h"

// Makes the build file as deltagen does once its arguments are checked: the console gets every
// line, report and the progress bar. A build name of "-" sends the build file to standard output
// and the lines to the error stream. Returns the full 32-bit status.
uint32_t RunDeltagen(const char* oldName, const char* newName, const char* buildName,
                     ProgramSettings settings);

// Runs deltagen as the command line asks; returns the full 32-bit exit status.
uint32_t DeltagenMain(int argc, char** argv);
