// deltaply's one main routine.
#pragma once

#include "common/byte_count.h"

namespace delta {

// With one argument, a stored name that is absolute or has a ".." part (report 245).
constexpr Status kStoredNameOutsideTheFolder = 10246;

// Turns the OLD file into the target as the build file says. `oldName` and `newName` are null
// when not given: OLD is then the build file's stored name, which must stay within the current
// folder, and the target OLD's name. Returns 0, the up-to-date status kAlreadyUpToDate, or the
// status of the failure it reported. Nothing but the temporary file, and the target after
// verification, is changed on disk; a failed run removes its temporary file.
Status ApplyBuildFile(RunContext* context, const char* buildName, const char* oldName,
                      const char* newName);

}  // namespace delta
