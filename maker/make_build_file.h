// deltagen's one main routine: loads OLD and NEW, finds the differences and writes the build file.
#pragma once

#include <cstdint>

#include "common/console.h"

// Whether the run may put a second core to work: the tables are built while NEW loads, two
// builders share the matcher's chains, and the second index is built while the search goes on.
// Off, every host call happens in one fixed order, which tests of failure injection rely on.
extern bool MakerUsesThreads;

// Runs the whole job. `storedName` is the name recorded in the build file (NEW's name as typed).
// Returns 0 when the build file is complete, else the status of the failure it reported.
Status MakeBuildFile(const char* buildName, const char* newName, const char* oldName,
                     const char* storedName);

// NEW's last-write date and time in packed form; on failure prints a notice, stores zeros and
// returns the return code (the caller goes on with the zeros).
uint32_t GetFileDateTime(const char* name, uint16_t* date, uint16_t* time);
