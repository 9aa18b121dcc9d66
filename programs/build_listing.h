// deltaply --list: what a build file holds, shown without OLD.
#pragma once

#include <cstddef>
#include <cstdint>

#include "delta.h"

// Reads the build file `name` ("-": standard input) and prints its fields, and with `verbose`
// every command, to standard output. Returns the status the file's reading ended with.
uint32_t ListBuildFile(const char* name, bool verbose, const delta_options& options);
