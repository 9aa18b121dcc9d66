// SIGINT, SIGTERM and SIGHUP sent to a real run on files of 40 MB: the run ends on its own with
// 128 + the signal's number, and leaves the files as they were, or it finished before the signal
// took effect and then did the whole job. Each signal must cancel at least one run.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kill/kill_support.h"
#include "support/program_run.h"

namespace {

constexpr size_t kFileLength = 40 << 20;
const std::string kOld = "old.bin";
const std::string kNew = "new.bin";
const std::string kBuild = "out.bld";
const std::string kTarget = "target.bin";

// Where in a run the signals go: parts of a full run's time, from when the program catches the
// signal, tried in turn until one cancels the run.
constexpr double kMomentParts[] = {0.3, 0.05, 0.6, 0.15, 0.01, 0.45, 0.8, 0.0};

struct SignalCase {
    int number;
    const char* name;
};
const SignalCase kSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

using Clock = std::chrono::steady_clock;

ProgramStart Start(const std::string& program, const std::vector<std::string>& args,
                   const std::string& workDir) {
    ProgramStart start;
    start.program = program;
    start.args = args;
    start.workDir = workDir;
    start.unset = {"DELTAGEN", "DELTAPLY"};
    return start;
}

// A run to its end, timed from when it catches SIGINT.
Clock::duration FullRun(const ProgramStart& start) {
    StartedProgram program(start);
    EXPECT_TRUE(program.WaitUntilCatching(SIGINT, std::chrono::seconds(20)));
    const auto caught = Clock::now();
    const ProgramResult result = program.Wait();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return Clock::now() - caught;
}

// Sends `signal` `delay` after the program catches it; a program that has ended by then gets none.
ProgramResult SignalAfter(const ProgramStart& start, int signal, Clock::duration delay) {
    StartedProgram program(start);
    if (program.WaitUntilCatching(signal, std::chrono::seconds(20))) {
        std::this_thread::sleep_for(delay);
        program.Signal(signal);
    }
    return program.Wait();
}

// Tries the moments in turn for each signal: `prepare` sets the folder up before a run, `check`
// judges what a run left, knowing whether it was cancelled. Stops at the first cancelled run.
void SignalEachInTurn(const ProgramStart& start, const std::function<void()>& prepare,
                      const std::function<void(bool cancelled)>& check) {
    prepare();
    const Clock::duration full = FullRun(start);
    check(false);
    ASSERT_FALSE(testing::Test::HasFailure()) << "a run without a signal fails";
    for (const SignalCase& signal : kSignals) {
        bool cancelled = false;
        for (const double part : kMomentParts) {
            const auto delay = std::chrono::duration_cast<Clock::duration>(full * part);
            SCOPED_TRACE(std::string(signal.name) + " after " +
                         std::to_string(std::chrono::duration<double, std::milli>(delay).count()) +
                         " ms");
            prepare();
            const ProgramResult result = SignalAfter(start, signal.number, delay);
            ASSERT_NE(result.exitStatus, -1) << "killed by the signal instead of ending on its own";
            cancelled = result.exitStatus == 128 + signal.number;
            if (!cancelled) {
                EXPECT_EQ(result.exitStatus, 0) << result.err;
            }
            check(cancelled);
            if (cancelled || testing::Test::HasFailure())
                break;
        }
        EXPECT_TRUE(cancelled) << signal.name << " cancelled none of the runs, which took "
                               << std::chrono::duration<double, std::milli>(full).count()
                               << " ms in full";
    }
}

// OLD and NEW of 40 MB with edits all through, so that the build file holds thousands of commands.
struct LargePair {
    ScratchDir scratch;
    FilePair pair = MakeEditedPair(kFileLength, 93, 4000);
};

// deltaply updating a file in place: a cancelled run leaves the target as OLD and no temporary
// file; one that finished leaves NEW.
TEST(Signals, DeltaplyCancelledLeavesTheTargetAsItWas) {
    LargePair large;
    const std::string work = large.scratch.Path("work");
    std::filesystem::create_directory(work);
    WriteFileBytes(large.scratch.Path(kOld), large.pair.oldBytes);
    WriteFileBytes(work + "/" + kTarget, large.pair.newBytes);
    const ProgramResult made =
        RunProgram(DELTAGEN_PATH, {"../" + kOld, kTarget, kBuild}, work, {}, {"DELTAGEN"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const std::string target = work + "/" + kTarget;

    SignalEachInTurn(
        Start(DELTAPLY_PATH, {kBuild, kTarget, kTarget}, work),
        [&] { WriteFileBytes(target, large.pair.oldBytes); },
        [&](bool cancelled) {
            EXPECT_EQ(DirectoryNames(work), (std::set<std::string>{kBuild, kTarget}));
            const Bytes left = ReadFileBytes(target);
            EXPECT_TRUE(left == (cancelled ? large.pair.oldBytes : large.pair.newBytes))
                << "the target is " << (left == large.pair.newBytes ? "NEW" : "neither")
                << " after a " << (cancelled ? "cancelled" : "finished") << " run";
        });
}

// `earlier`: what the build file's name holds before each run, nothing when empty.
void CheckDeltagen(const Bytes& earlier) {
    LargePair large;
    const std::string folder = large.scratch.path;
    WriteFileBytes(large.scratch.Path(kOld), large.pair.oldBytes);
    WriteFileBytes(large.scratch.Path(kNew), large.pair.newBytes);
    const std::string build = large.scratch.Path(kBuild);
    const ProgramResult made =
        RunProgram(DELTAGEN_PATH, {kOld, kNew, kBuild}, folder, {}, {"DELTAGEN"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const Bytes complete = ReadFileBytes(build);

    SignalEachInTurn(
        Start(DELTAGEN_PATH, {kOld, kNew, kBuild}, folder),
        [&] {
            std::filesystem::remove(build);
            if (!earlier.empty())
                WriteFileBytes(build, earlier);
        },
        [&](bool cancelled) {
            std::set<std::string> names = DirectoryNames(folder);
            const bool exists = names.erase(kBuild) == 1;
            EXPECT_EQ(names, (std::set<std::string>{kNew, kOld}));
            const Bytes left = exists ? ReadFileBytes(build) : Bytes{};
            if (!cancelled) {
                EXPECT_TRUE(left == complete) << "a finished run left " << left.size() << " bytes";
            } else if (earlier.empty()) {
                EXPECT_FALSE(exists) << "a build file of " << left.size() << " bytes is left";
            } else {
                // Cancelled before the file was opened, the run has not touched the earlier one,
                // as a run that fails there does not; once it has, it is emptied.
                EXPECT_TRUE(left == earlier || left.empty())
                    << "a build file of " << left.size() << " bytes is left, "
                    << (!left.empty() && left[0] != 0 ? "marked complete" : "incomplete");
            }
        });
}

TEST(Signals, DeltagenCancelledLeavesNoBuildFileWhereThereWasNone) {
    CheckDeltagen({});
}

TEST(Signals, DeltagenCancelledLeavesAnEarlierBuildFileWholeOrEmpty) {
    // A complete build file of another pair.
    ScratchDir small;
    WriteFileBytes(small.Path("a"), RandomBytes(5000, 7));
    WriteFileBytes(small.Path("b"), RandomBytes(6000, 8));
    const ProgramResult made =
        RunProgram(DELTAGEN_PATH, {"a", "b", "earlier.bld"}, small.path, {}, {"DELTAGEN"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const Bytes earlier = ReadFileBytes(small.Path("earlier.bld"));
    ASSERT_FALSE(earlier.empty());
    ASSERT_NE(earlier[0], 0);
    CheckDeltagen(earlier);
}

}  // namespace
