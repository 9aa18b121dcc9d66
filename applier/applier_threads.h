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
//    `-- section decoders (sectioned_body.cpp): at level 3, uncompress the sections' pieces,
//           taking the next from a shared count until none is left; the run's thread
//           uncompresses pieces too and joins them all before anything is said of OLD.
//
// Each of them saves 14% or more of a run on real binaries (bench/compare with each disabled in
// turn). A worker that synced the temporary file every 8 MiB while it was written saved at most
// 3.6% on any pair, and none on the real ones, and was taken out.
//
// A run with one thread (delta_options.threads 1) starts none of them: every step then runs on
// the run's own thread, in one fixed order.
#pragma once

#include <cstdint>

#include "common/threads.h"

namespace delta {

enum class ApplierHelper : uint8_t { Inflating, EarlyOldRead, SecondReplay, SectionDecoder };

// Starts `routine(argument)` as the helper; false when the host gives no thread (the caller then
// does the work itself, or goes without it). Whether the run allows threads is the caller's to ask.
bool StartApplierHelper(ApplierHelper helper, Thread* thread, void* (*routine)(void*),
                        void* argument);

}  // namespace delta
