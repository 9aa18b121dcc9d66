// The run context of the tests' in-process calls of the core's routines, set up by switches as a
// program's command line and environment would set it.
#pragma once

#include "common/run_context.h"

// The tests use the core's names as its own code does.
using namespace delta;

struct RunSwitches {
    bool listing = false;     // DEBUG lines, in place of the progress bar
    bool progressBar = true;  // the bar of pass 1, where no DEBUG lines are listed
    bool threads = true;      // helper threads; off, every host call comes in one fixed order
};

// The switches for the runs that follow; a test that changes them puts them back.
extern RunSwitches Switches;

// A fresh run context with the switches as they stand, whose console prints as the programs do.
// There is one per thread, made anew by each call.
RunContext* ConsoleRun();

// The same with nothing told to anyone.
RunContext* QuietRun();
