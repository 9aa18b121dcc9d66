// The replay of a level-3 build file's commands into the temporary file (or a stream in memory),
// with the count and CRC-32 of what was written, as InterpretCommands does for level 2.
#pragma once

#include <cstdio>

#include "applier/interpret_commands.h"
#include "applier/load_build_file.h"
#include "applier/sectioned_body.h"

namespace delta {

// Every byte is made in the scratch buffer (a copy from OLD, OLD plus its differences, or
// literal bytes) and summed there before it is written, so the bytes summed are the bytes written
// even where OLD is a view that another process changes meanwhile.
Status ReplaySections(const SectionedBody& body, CommandSources sources, FILE* stream,
                      OutputTally* tally);

// The commands of a loaded build file, of whichever level, replayed by the one command loop.
Status ReplayLoadedCommands(LoadedBuild* build, CommandSources sources, FILE* stream,
                            OutputTally* tally);

}  // namespace delta
