// deltaply killed with SIGKILL at random moments while it updates a file of several MB in place:
// after every kill the target is the old file or the new one, nothing but the temporary file is
// left beside it, and running deltaply again finishes the job and leaves no temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kill/kill_support.h"

namespace {

constexpr size_t kFileLength = 6 << 20;
const std::string kTarget = "target.bin";
const std::string kBuild = "update.bld";
const std::string kTemporary = "target.(T)";  // the name part of the target, then ".(T)"

// The user's folder holds the target and the build file; the build file was made with NEW named
// as the target, so that the one-argument form updates it too.
struct Update {
    ScratchDir scratch;
    FilePair pair;
    Bytes build;
    std::string work;
};

// Leaves NEW, not OLD, under the target's name, because deltagen reads it there and the build file
// is made against that name; KillAndRerun puts OLD in its place before each launch. old.bin stays
// one level up, so the work folder holds just the build file and the target when its names are
// compared.
void MakeUpdate(Update* update, uint32_t seed, size_t largestInsert) {
    update->pair = MakeEditedPair(kFileLength, seed, largestInsert);
    update->work = update->scratch.Path("work");
    std::filesystem::create_directory(update->work);
    WriteFileBytes(update->scratch.Path("old.bin"), update->pair.oldBytes);
    WriteFileBytes(update->work + "/" + kTarget, update->pair.newBytes);
    const ProgramResult made =
        RunProgram(DELTAGEN_PATH, {"../old.bin", kTarget, kBuild}, update->work, {}, {"DELTAGEN"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    update->build = ReadFileBytes(update->work + "/" + kBuild);
}

// The order of the tests matters: a run that finished is told apart first, then the target
// decides, and only for an OLD target does the temporary file's length count. With NEW of
// 6,000,000 bytes, a temporary file of 2,000,000 means replay was cut short, and one of 6,000,000
// that only the steps after writing were left.
std::string StateAfterKill(bool killed, bool targetIsNew, bool temporaryLeft,
                           uintmax_t temporaryLength, size_t newLength) {
    if (!killed)
        return "finished before the kill";
    if (targetIsNew)
        return temporaryLeft ? "target NEW, temporary file left"
                             : "target NEW (killed after the rename)";
    if (!temporaryLeft)
        return "target OLD, no temporary file (loading, checking OLD)";
    if (temporaryLength < newLength)
        return "target OLD, temporary file partly written (replay)";
    return "target OLD, temporary file complete (flush, fsync, date, rename)";
}

// One kill and the rerun after it.
void KillAndRerun(const Update& update, const Launch& launch, Nanoseconds moment,
                  StateTally* tally) {
    const std::string target = update.work + "/" + kTarget;
    const std::string temporary = update.work + "/" + kTemporary;
    // The previous rerun left NEW here, so without this the next launch would have nothing to
    // update.
    WriteFileBytes(target, update.pair.oldBytes);
    const RunOutcome outcome = RunAndKill(launch, moment);

    const Bytes left = ReadFileBytes(target);
    // Compared as bools, so that a failure prints a length and not megabytes of bytes.
    const bool isOld = left == update.pair.oldBytes;
    const bool isNew = left == update.pair.newBytes;
    ASSERT_TRUE(isOld || isNew) << "the target is neither OLD nor NEW: " << left.size() << " bytes";
    std::set<std::string> names = DirectoryNames(update.work);
    // Erasing the name both reports whether it was there and takes it out, so the next check
    // demands exactly the two remaining names.
    const bool temporaryLeft = names.erase(kTemporary) == 1;
    ASSERT_EQ(names, (std::set<std::string>{kBuild, kTarget}));
    ASSERT_EQ(ReadFileBytes(update.work + "/" + kBuild), update.build);
    if (!outcome.killed) {
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_TRUE(isNew && !temporaryLeft);
    }
    const uintmax_t temporaryLength = temporaryLeft ? std::filesystem::file_size(temporary) : 0;
    (*tally)[StateAfterKill(outcome.killed, isNew, temporaryLeft, temporaryLength,
                            update.pair.newBytes.size())]++;

    // Same arguments and same folder, with any temporary file from the kill still in place, so the
    // rerun must cope with the leftover as well as the target.
    const ProgramResult rerun =
        RunProgram(DELTAPLY_PATH, launch.args, update.work, {}, {"DELTAPLY"});
    ASSERT_EQ(rerun.exitStatus, 0) << rerun.err;
    EXPECT_TRUE(ReadFileBytes(target) == update.pair.newBytes);
    EXPECT_EQ(DirectoryNames(update.work), (std::set<std::string>{kBuild, kTarget}));
    const bool warned =
        rerun.err.find("WARNING: This file is already up to date") != std::string::npos;
    // The warning must appear exactly when the first run had already put NEW in place, whether it
    // was killed after the rename or finished; after a kill that left OLD, the rerun has real work
    // to do.
    EXPECT_EQ(warned, isNew) << rerun.err;
}

struct PlyCase {
    std::vector<std::string> args;
    size_t largestInsert;
    uint32_t seed;
};

void KillDeltaplyRepeatedly(const std::string& title, const PlyCase& plyCase) {
    Update update;
    MakeUpdate(&update, plyCase.seed, plyCase.largestInsert);
    // A failed ASSERT in MakeUpdate returns only from MakeUpdate, so the caller has to stop by
    // itself.
    if (testing::Test::HasFatalFailure())
        return;
    const Launch launch = {DELTAPLY_PATH, plyCase.args, update.work};
    // OLD is restored before each timed run; otherwise the second and third would meet an
    // up-to-date target and the median would not measure an update.
    const std::optional<RunOutcome> full = TimeFullRun(
        launch, [&] { WriteFileBytes(update.work + "/" + kTarget, update.pair.oldBytes); });
    ASSERT_TRUE(full) << "deltaply does not finish on its own";
    const Nanoseconds fullRun = full->lasted;

    const int iterations = KillIterations(100);
    // KILL_SEED changes only the moments; the file pair still comes from the case's own seed.
    const uint32_t seed = KillSeed(plyCase.seed);
    const std::vector<Nanoseconds> moments = KillMoments(iterations, fullRun, seed);
    StateTally tally;
    // Stops at the first failure of either kind, since another round would overwrite the target
    // that shows it.
    for (int i = 0; i < iterations && !testing::Test::HasFailure(); i++) {
        SCOPED_TRACE("kill " + std::to_string(i) + " of seed " + std::to_string(seed) + " at " +
                     std::to_string(moments[i].count()) + " ns");
        KillAndRerun(update, launch, moments[i], &tally);
    }
    PrintTally(title + ": " + std::to_string(iterations) +
                   " kills from 0 to 1.2 times a full run of " +
                   std::to_string(fullRun.count() / 1000) + " us, build file of " +
                   std::to_string(update.build.size()) + " bytes",
               tally);
}

TEST(DeltaplyKill, ThreeArgumentsInPlaceLeaveOldOrNew) {
    KillDeltaplyRepeatedly("deltaply BUILD target target", {{kBuild, kTarget, kTarget}, 4500, 71});
}

// Only the build file is named, so deltaply takes the target from the name stored in it. Inserts
// reach 40000 bytes here, against 4500 above.
TEST(DeltaplyKill, StoredNameInPlaceLeavesOldOrNew) {
    KillDeltaplyRepeatedly("deltaply BUILD", {{kBuild}, 40000, 72});
}

}  // namespace
