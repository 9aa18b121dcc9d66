// deltagen's command line: banner, argument check, environment, exit status.
#pragma once

#include "common/console.h"

// Runs deltagen as the command line asks; returns the full 32-bit exit status.
Status DeltagenMain(int argc, char** argv);
