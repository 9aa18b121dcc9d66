// deltaply's one main routine.
#pragma once

#include "common/byte_count.h"

namespace delta {

// With one argument, a stored name that is absolute or has a ".." part (report 245).
constexpr Status kStoredNameOutsideTheFolder = 10246;

// Where a run's verified result goes.
enum class ResultGoes : uint8_t {
    ToTheTarget,  // into the temporary file, renamed over the target
    ToMemory,     // into a block for the caller; nothing is written to disk
    Nowhere,      // a check: every step of a run but the writing
};

struct ApplyRequest {
    const char* buildName;      // names the build file in lines and reports
    const uint8_t* buildBytes;  // the build file's bytes, read from elsewhere; null: read buildName
    uint32_t buildLength;
    const char* oldName;  // null: the stored name
    const char* newName;  // null: OLD (ToTheTarget only)
    ResultGoes resultGoes;
};

// A result held in memory: NEW's bytes (null when empty), with their CRC-32.
struct HeldResult {
    uint8_t* bytes;
    uint32_t length;
    uint32_t crc;
    bool alreadyUpToDate;  // the bytes are OLD's, which already was the AFTER image
};

// ApplyBuildFile as the request asks. A result held in memory is OLD's bytes where OLD already is
// the AFTER image (the warning is told, and the run succeeds); a check of such an OLD ends with
// kAlreadyUpToDate, as a run to the target does.
Status ApplyBuild(RunContext* context, const ApplyRequest& request, HeldResult* held);

// Turns the OLD file into the target as the build file says. `oldName` and `newName` are null
// when not given: OLD is then the build file's stored name, which must stay within the current
// folder, and the target OLD's name. Returns 0, the up-to-date status kAlreadyUpToDate, or the
// status of the failure it reported. Nothing but the temporary file, and the target after
// verification, is changed on disk; a failed run removes its temporary file.
Status ApplyBuildFile(RunContext* context, const char* buildName, const char* oldName,
                      const char* newName);

}  // namespace delta
