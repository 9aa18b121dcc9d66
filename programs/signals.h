// Ctrl-C and its kin: SIGINT, SIGTERM and SIGHUP cancel the run through the library, which then
// cleans up as after any failure (no temporary file left, no build file marked complete), and the
// program ends with 128 + the signal's number, as a shell reports a process the signal ended.
#pragma once

#include <cstdint>

// Installs the handlers. Their flag is the one a run's options point at.
void CatchEndingSignals();

// The flag the handlers set, for delta_options.cancel.
volatile int* CancelFlag();

// The signal that cancelled the run, or 0.
int CaughtSignal();

// The program's exit status for a run that ended with `status`: 128 + the signal's number where
// a caught signal cancelled it, else the status itself.
uint32_t ExitStatusAfterSignals(uint32_t status);
