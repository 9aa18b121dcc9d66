// What the kill tests share: starting a built program and killing it with SIGKILL at a chosen
// moment, the moments themselves, pairs of files of several MB, and a tally of where kills landed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

using Nanoseconds = std::chrono::nanoseconds;

struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::string workDir;
};

struct RunOutcome {
    bool killed;         // the signal ended it; false when it had finished before the signal came
    int exitStatus;      // the 8-bit status when it finished on its own
    Nanoseconds lasted;  // from just before the start until it was reaped
    // From when the watched file appeared until it was reaped; negative when it never appeared.
    Nanoseconds lastedAfterWatched;
};

// Runs the program with its console on /dev/null and the listing switches (DELTAGEN, DELTAPLY)
// unset, and sends it SIGKILL `killAfter` after the start, or, when `watched` names a file in the
// work folder, after that file is created (a program that finishes before then is not killed). A
// negative `killAfter` lets it finish.
RunOutcome RunAndKill(const Launch& launch, Nanoseconds killAfter, const std::string& watched = {});

// The median times of three complete runs, `prepare` being called before each: the first run
// after a new file is often slower than the rest, and a busy machine makes any one run slower.
// Empty when a run fails.
std::optional<RunOutcome> TimeFullRun(const Launch& launch, const std::function<void()>& prepare,
                                      const std::string& watched = {});

// `count` moments from 0 to 1.2 times `span`, from a seeded generator, so that a failing sequence
// can be run again; some kills thus come after the program has finished.
std::vector<Nanoseconds> KillMoments(int count, Nanoseconds span, uint32_t seed);

// The number of kills of one test and the seed of its moments: KILL_ITERATIONS and KILL_SEED from
// the environment when set (soak runs), else the given defaults.
int KillIterations(int fallback);
uint32_t KillSeed(uint32_t fallback);

// OLD: `length` pseudo-random bytes below 0x80. NEW: OLD with an edit about every 48 KiB (bytes
// changed, runs deleted, runs moved, up to `largestInsert` fresh bytes inserted), so that its
// build file has both DATA and MATCH commands. The fresh bytes are random with the high bit set:
// deltagen's search then finds no candidates for them in OLD and stays fast, whereas on bytes that
// OLD holds its time for every byte it cannot match grows with OLD's length.
struct FilePair {
    Bytes oldBytes;
    Bytes newBytes;
};
FilePair MakeEditedPair(size_t length, uint32_t seed, size_t largestInsert);

std::set<std::string> DirectoryNames(const std::string& folder);

// How many kills left which state behind, printed at the end of a test for the record.
using StateTally = std::map<std::string, int>;
void PrintTally(const std::string& title, const StateTally& tally);
