// The command interpreter: replays the build commands into the temporary file, counting the bytes
// written and keeping their CRC-32.
#pragma once

#include <cstdint>
#include <cstdio>

#include "applier/build_cursor.h"
#include "applier/replay_hand_off.h"
#include "applier/verify_result.h"
#include "common/build_format.h"
#include "common/file_image.h"

namespace delta {

// One buffer serves the bytes of every DATA command; longer 0x05 commands pass through it in
// chunks of this size.
constexpr uint32_t kScratchSize = 65535;

constexpr Status kUnknownCode = 10537;
constexpr Status kMatchBeyondOld = 10542;
constexpr Status kShortChunkWrite = 10408;
constexpr Status kShortBlockWrite = 10576;

// Takes the scratch buffer of kScratchSize bytes; reports 333 when there is no memory.
Status TakeScratchBuffer(RunContext* context, uint8_t** scratch);

// What the interpreter works with. MATCH bytes come straight from `old`, DATA bytes through
// `scratch`; nothing is ever written past the AFTER length of `image`.
struct CommandSources {
    RunContext* context;
    const FileImage* old;
    const ImageRecord* image;
    uint8_t* scratch;
    // Commands of the applier's own making (the copy of an OLD that already is the result) are
    // not the build file's, so DEBUG does not list them.
    bool unlisted = false;
};

// Runs the commands from the cursor up to END into `stream`, setting the disk going every few
// MiB. `*tally` gets the count and the finished CRC-32 of what was written; on failure the failure
// has been reported. With a `handOff`, the loop stops instead at
// the point where a second replay takes over (then `handOff->stopped` is set and the cursor stands
// there).
Status InterpretCommands(BuildCursor* cursor, CommandSources sources, FILE* stream,
                         OutputTally* tally, ReplayHandOff* handOff = nullptr);

}  // namespace delta
