// deltagen's one main routine: loads OLD and NEW, finds the differences and writes the build file.
//
// Where the run's threads allow it, helpers (see maker_threads.h) share the linking of the
// chains, build the second index while the search goes on, and compress the commands while pass 1
// still writes them. With one thread, every host call happens in one
// fixed order, which tests of failure injection rely on.
#pragma once

#include <cstdint>

#include "common/build_format.h"
#include "common/byte_count.h"
#include "common/dos.h"

namespace delta {

// How the build file is made, beside the run's options.
struct MakeChoices {
    bool best;  // the smallest of several ways (see best_build_file.h) instead of the one default
    uint16_t level = kFormatLevel;  // or kSectionedLevel (see sectioned_build_file.h)
};

// Runs the whole job. `storedName` is the name recorded in the build file (NEW's name as typed).
// Returns 0 when the build file is complete, else the status of the failure it reported.
Status MakeBuildFile(RunContext* context, const char* buildName, const char* newName,
                     const char* oldName, const char* storedName, MakeChoices choices = {});

// The same job with the build file's bytes given back in one block of their final size instead of
// written to a file (to go down a pipe, say).
Status MakeBuildFileFromFiles(RunContext* context, const char* newName, const char* oldName,
                              const char* storedName, uint8_t** build, uint64_t* buildLength,
                              MakeChoices choices = {});

// The same job on OLD and NEW in memory (neither empty), with NEW's date and time as given: the
// build file's bytes, exactly those MakeBuildFile writes, in one block of their final size.
Status MakeBuildFileInMemory(RunContext* context, const uint8_t* old, uint32_t oldLength,
                             const uint8_t* neu, uint32_t newLength, const char* storedName,
                             FileDateTime newDateTime, uint8_t** build, uint64_t* buildLength,
                             MakeChoices choices = {});

// NEW's last-write date and time in packed form; on failure prints a notice, stores zeros and
// returns the return code (the caller goes on with the zeros).
uint32_t GetFileDateTime(RunContext* context, const char* name, uint16_t* date, uint16_t* time);

}  // namespace delta
