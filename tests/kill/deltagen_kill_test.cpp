// deltagen killed with SIGKILL at random moments while it makes a build file from files of several
// MB: OLD and NEW are never changed, and whatever build file is left is either marked complete and
// applies to OLD giving NEW exactly, or is refused by deltaply.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/build_format.h"
#include "kill/kill_support.h"

using namespace delta;

namespace {

constexpr size_t kFileLength = 4 << 20;
const std::string kOld = "old.bin";
const std::string kNew = "new.bin";
const std::string kBuild = "out.bld";
const std::string kApplied = "applied.bin";  // a copy of OLD that the left build file is applied to

struct Pair {
    ScratchDir scratch;
    FilePair pair;
    uintmax_t buildLength;  // of the build file a complete run writes
};

std::string StateAfterKill(bool killed, bool exists, const Bytes& build, uintmax_t fullLength) {
    if (!killed)
        return "finished before the kill";
    if (!exists)
        return "no build file (loading, tables, pass 1, compressing)";
    if (build.empty())
        return "empty build file (just created)";
    if (build[0] != 0)
        return "complete flag 1 (closing, exit)";
    if (build.size() < kHeaderSize)
        return "shorter than the header";
    if (build.size() < fullLength)
        return "flag 0, commands partly written";
    return "flag 0, all commands written";
}

// What deltaply makes of the left build file, applied in place to a copy of OLD.
void CheckLeftBuildFile(const Pair& pair, const Bytes& build) {
    const std::string applied = pair.scratch.Path(kApplied);
    WriteFileBytes(applied, pair.pair.oldBytes);
    const ProgramResult run = RunProgram(DELTAPLY_PATH, {kBuild, kApplied, kApplied},
                                         pair.scratch.path, {}, {"DELTAPLY"});
    if (!build.empty() && build[0] != 0) {
        EXPECT_EQ(run.exitStatus, 0) << "a build file marked complete does not apply\n" << run.err;
        EXPECT_TRUE(ReadFileBytes(applied) == pair.pair.newBytes);
    } else {
        if (build.size() >= kHeaderSize) {
            EXPECT_EQ(run.exitStatus, 10181 & 0xFF) << run.err;
            EXPECT_NE(run.err.find("ERROR(@180)"), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.exitStatus, 0) << run.err;
        }
        EXPECT_TRUE(ReadFileBytes(applied) == pair.pair.oldBytes);
    }
    std::filesystem::remove(applied);
    EXPECT_EQ(DirectoryNames(pair.scratch.path), (std::set<std::string>{kBuild, kNew, kOld}));
}

void CheckAfterKill(const Pair& pair, const RunOutcome& outcome, StateTally* tally) {
    ASSERT_TRUE(ReadFileBytes(pair.scratch.Path(kOld)) == pair.pair.oldBytes);
    ASSERT_TRUE(ReadFileBytes(pair.scratch.Path(kNew)) == pair.pair.newBytes);
    std::set<std::string> names = DirectoryNames(pair.scratch.path);
    const bool exists = names.erase(kBuild) == 1;
    ASSERT_EQ(names, (std::set<std::string>{kNew, kOld}));
    const Bytes build = exists ? ReadFileBytes(pair.scratch.Path(kBuild)) : Bytes{};
    if (!outcome.killed) {
        EXPECT_EQ(outcome.exitStatus, 0);
        ASSERT_FALSE(build.empty());
        EXPECT_EQ(build[0], 1);
    }
    (*tally)[StateAfterKill(outcome.killed, exists, build, pair.buildLength)]++;
    if (exists)
        CheckLeftBuildFile(pair, build);
}

struct GenCase {
    size_t largestInsert;
    uint32_t seed;
};

// Half the kills come at moments over the whole run; the other half at moments after the build
// file appears, since writing it takes a tiny part of the run and holds every state that matters.
void KillDeltagenRepeatedly(const std::string& title, const GenCase& genCase) {
    Pair pair;
    pair.pair = MakeEditedPair(kFileLength, genCase.seed, genCase.largestInsert);
    WriteFileBytes(pair.scratch.Path(kOld), pair.pair.oldBytes);
    WriteFileBytes(pair.scratch.Path(kNew), pair.pair.newBytes);
    const Launch launch = {DELTAGEN_PATH, {kOld, kNew, kBuild}, pair.scratch.path};
    const auto removeBuild = [&] { std::filesystem::remove(pair.scratch.Path(kBuild)); };
    const std::optional<RunOutcome> full = TimeFullRun(launch, removeBuild, kBuild);
    ASSERT_TRUE(full) << "deltagen does not finish on its own";
    pair.buildLength = std::filesystem::file_size(pair.scratch.Path(kBuild));
    CheckLeftBuildFile(pair, ReadFileBytes(pair.scratch.Path(kBuild)));

    const int iterations = KillIterations(60);
    const uint32_t seed = KillSeed(genCase.seed);
    const std::vector<Nanoseconds> overRun = KillMoments(iterations, full->lasted, seed);
    const std::vector<Nanoseconds> overWriting =
        KillMoments(iterations, full->lastedAfterWatched, seed + 1);
    StateTally tally;
    for (int i = 0; i < iterations && !testing::Test::HasFailure(); i++) {
        const bool afterAppearing = i % 2 == 1;
        const Nanoseconds moment = afterAppearing ? overWriting[i] : overRun[i];
        SCOPED_TRACE("kill " + std::to_string(i) + " of seed " + std::to_string(seed) + " at " +
                     std::to_string(moment.count()) + " ns after " +
                     (afterAppearing ? "the build file appeared" : "the start"));
        removeBuild();
        const RunOutcome outcome = RunAndKill(launch, moment, afterAppearing ? kBuild : "");
        CheckAfterKill(pair, outcome, &tally);
    }
    PrintTally(title + ": " + std::to_string(iterations) + " kills; a full run takes " +
                   std::to_string(full->lasted.count() / 1000) + " us, of which " +
                   std::to_string(full->lastedAfterWatched.count() / 1000) +
                   " us after the build file appears; build file of " +
                   std::to_string(pair.buildLength) + " bytes",
               tally);
}

TEST(DeltagenKill, CompleteSmallBuildFileApplies) {
    KillDeltagenRepeatedly("deltagen, build file within one stream buffer", {600, 81});
}

TEST(DeltagenKill, CompleteLargeBuildFileApplies) {
    KillDeltagenRepeatedly("deltagen, build file of many stream buffers", {60000, 82});
}

}  // namespace
