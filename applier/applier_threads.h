// deltaply's helper threads: each is started here, and joined by the routine that started it
// before that routine returns.
//
//   run's own thread: loads the build file, checks OLD, replays, closes, renames
//    |
//    |-- inflating (command_feed.h): inflates the commands a piece at a time into their block.
//    |      The command loop, its look-ahead and the second replay wait on its `grown` condition
//    |      where they overtake it; FinishBuildCommands joins it before anything is said of OLD.
//    |
//    |-- early OLD read (early_old_file.h): loads OLD and sums its CRC-32 while the commands
//    |      inflate. Waits on nothing; the run joins it where it first needs OLD.
//    |
//    |-- second replay (second_replay.h): walks the commands just behind the inflating (waiting
//    |      on the feed), asks the loop under the hand-off lock to stop at a point, and replays
//    |      from there to END into a stream of its own. The loop never waits for it but to join
//    |      it once the loop has ended.
//    |
//    `-- background sync (background_sync.h): waits on its `changed` condition for the syncs
//           that the loop and the second replay ask for, and makes them; joined before the
//           temporary file is closed.
//
// A run with one thread (delta_options.threads 1) starts none of them: every step then runs on
// the run's own thread, in one fixed order.
#pragma once

#include <cstdint>

#include "common/threads.h"

namespace delta {

enum class ApplierHelper : uint8_t { Inflating, EarlyOldRead, SecondReplay, BackgroundSync };

// Starts `routine(argument)` as the helper; false when the host gives no thread (the caller then
// does the work itself, or goes without it). Whether the run allows threads is the caller's to ask.
bool StartApplierHelper(ApplierHelper helper, Thread* thread, void* (*routine)(void*),
                        void* argument);

}  // namespace delta
