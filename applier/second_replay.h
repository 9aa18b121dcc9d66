// The commands replayed by two threads at once, each into its own part of the temporary file.
//
// On a large binary the replay is most of deltaply's run: two million commands, each of which waits
// for the bytes it copies from somewhere in OLD, while the commands inflate on a second core
// faster than the loop replays them. So a second thread walks the commands just behind the
// inflating, reading each one as the loop will and noting the hand-off points (see
// replay_hand_off.h). At the first point that leaves the loop at least as much to replay as lies
// beyond it, it asks the loop to stop there, and replays from there to END, through a stream of
// its own opened on the same file at that offset, waiting for the commands as they inflate. The
// two parts then end at about the same moment. The counts add up, and the CRC-32s of the two
// parts combine into that of the whole, so the result is checked exactly as after one replay.
//
// The walk only reads: where it meets what the loop would refuse (an unknown code, a stream cut
// short, more output than the AFTER image holds) before it takes over, it gives up, and the loop
// replays everything and meets it in its turn. After the hand-off, a failure of either part is the
// failure of the whole; each part reports its own, so the run replays in two only where reports
// are silenced, in the replay made before the checks, whose failures the run meets again after
// them.
#pragma once

#include <cstdio>

#include "applier/build_cursor.h"
#include "applier/interpret_commands.h"

namespace delta {

// As InterpretCommands, with a second thread taking over the last part where that pays. The
// cursor ends behind END as after one replay. Without a thread, or for a short result, the loop
// replays everything.
Status ReplayInTwo(BuildCursor* cursor, CommandSources sources, FILE* stream, OutputTally* tally);

}  // namespace delta
