// OLD changed by another process while a run reads it. A large OLD is seen through a view of the
// file, not copied, so a change made after its check can show in the result; the result's own
// check then fails the run, and nothing is put in the target's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "applier/applier_run.h"
#include "common/build_format.h"
#include "common/dos.h"
#include "programs/host_process.h"
#include "support/build_file_bytes.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

constexpr uint32_t kHalf = 2u << 20;

struct ChangedOld {
    ScratchDir dir;
    std::string old = dir.Path("old");
    std::string target = dir.Path("new");
    std::string build = dir.Path("b.bld");
    Bytes oldBytes = RandomBytes(2 * kHalf, 41);
    Bytes newBytes;

    // NEW is OLD with a few bytes inserted in the middle, copied in pieces of `piece` bytes. With
    // the commands compressed, a run with threads replays them before the checks, in short pieces
    // on two threads.
    explicit ChangedOld(uint32_t piece, bool compressed = false) {
        const Bytes inserted = ToBytes("inserted");
        newBytes = Join({Bytes(oldBytes.begin(), oldBytes.begin() + kHalf), inserted,
                         Bytes(oldBytes.begin() + kHalf, oldBytes.end())});
        Bytes commands;
        for (uint32_t at = 0; at < oldBytes.size(); at += piece) {
            if (at == kHalf)
                commands = Join({commands, DataCommand(inserted)});
            commands = Join({commands, MatchCommand(at, piece)});
        }
        commands.push_back(kEndCode);
        WriteFileBytes(old, oldBytes);
        WriteFileBytes(build,
                       BuildFileBytes(CommandStream(ImagesOf(oldBytes, newBytes), "old", commands),
                                      compressed));
    }
};

void CutToOneMiB(void* state) {
    (void)!truncate(static_cast<ChangedOld*>(state)->old.c_str(), 1u << 20);
}

void OverwriteAt(void* state, off_t at) {
    const int fd = open(static_cast<ChangedOld*>(state)->old.c_str(), O_WRONLY);
    (void)!pwrite(fd, "!", 1, at);
    close(fd);
}

void OverwriteOneByteOfTheSecondHalf(void* state) {
    OverwriteAt(state, kHalf + 12345);
}

void OverwriteOneByteOfTheFirstHalf(void* state) {
    OverwriteAt(state, 100);
}

struct OldChangedDuringTheRun : testing::TestWithParam<bool> {
    void SetUp() override { Switches.threads = GetParam(); }
    void TearDown() override {
        ClearHostFault();
        Switches.threads = true;
    }
};

TEST_P(OldChangedDuringTheRun, NeverPutsAWrongFileInPlace) {
    struct Case {
        const char* what;
        uint32_t piece;
        void (*change)(void*);
        Status status;
        const char* report;
    };
    // A piece that stays in the stream's buffer is copied there from OLD; a longer one goes
    // through the scratch buffer. Either way a part cut off OLD reads as zeros.
    const Case cases[] = {
        {"cut short, in long pieces", kHalf, CutToOneMiB, 10613,
         "ERROR(@596): We built the new file however its length or CRC is invalid!"},
        {"cut short, in short pieces", 64u << 10, CutToOneMiB, 10613,
         "ERROR(@596): We built the new file however its length or CRC is invalid!"},
        {"overwritten ahead of the copy", kHalf, OverwriteOneByteOfTheSecondHalf, 10613,
         "ERROR(@596): We built the new file however its length or CRC is invalid!"},
        // The first write comes after the first piece was taken from OLD: that piece, and so the
        // result, is as OLD was when checked. Summed from OLD and written from OLD at two moments,
        // a block would carry the change into a file whose check had passed.
        {"overwritten behind the copy", kHalf, OverwriteOneByteOfTheFirstHalf, 0, nullptr},
    };
    for (const Case& c : cases) {
        for (const bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (compressed ? ", compressed" : ""));
            ChangedOld s(c.piece, compressed);
            // The first write of the result comes after OLD has been checked.
            PlanHostAction(HostCall::StreamWrite, 1, c.change, &s);
            const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
            ClearHostFault();
            EXPECT_NE(ReadFileBytes(s.old), s.oldBytes) << "the change was made";
            EXPECT_EQ(run.status, c.status);
            if (c.status == 0) {
                EXPECT_EQ(run.err, "");
                EXPECT_TRUE(ReadFileBytes(s.target) == s.newBytes) << "exactly NEW, or nothing";
                EXPECT_EQ(FolderContents(s.dir.path).size(), 3u);
                continue;
            }
            EXPECT_EQ(run.err.find(c.report), 1u) << run.err;
            EXPECT_EQ(run.err.find("ERROR(@", 2), std::string::npos) << "one report: " << run.err;
            EXPECT_EQ(FolderContents(s.dir.path).size(), 2u) << "only OLD and the build file";
            EXPECT_FALSE(FileExists(s.target));
        }
    }
}

// OLD cut while its CRC is summed: the part cut off read as zeros, so OLD is read again as it now
// stands, and the check and its report see that file, not one that never was. A cut within the
// last page makes no fault, and is seen by the file's size.
void CutWithinTheLastPage(void* state) {
    (void)!truncate(static_cast<ChangedOld*>(state)->old.c_str(), 2 * kHalf - 100);
}

TEST_P(OldChangedDuringTheRun, OldCutWhileItIsCheckedIsSeenAsItNowStands) {
    struct Case {
        void (*cut)(void*);
        const char* loading;
        const char* length;
    };
    const Case cases[] = {{CutToOneMiB, "(1,048,576 bytes)", "LNG=1048576"},
                          {CutWithinTheLastPage, "(4,194,204 bytes)", "LNG=4194204"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ChangedOld s(kHalf);
        PlanHostAction(HostCall::DosClose, 2, c.cut, &s);  // OLD's, once it is viewed
        const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
        ClearHostFault();
        EXPECT_LT(ReadFileBytes(s.old).size(), s.oldBytes.size()) << "the cut was made";
        EXPECT_EQ(run.status, 10277u);
        EXPECT_NE(run.out.find("Loading the OLD file \"" + s.old + "\" " + c.loading + ".\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.err.find(std::string(c.length) + ", FILE=" + s.old), std::string::npos)
            << run.err;
        EXPECT_EQ(FolderContents(s.dir.path).size(), 2u);
    }
}

// In a child, as the program would run: starts up, applies with `change` made at the first write
// of the result, and exits with 0 when the run failed the result's check and left no file.
[[noreturn]] void StartUpAndApplyWith(void (*change)(void*)) {
    PrepareHostProcess();
    ChangedOld s(64u << 10);
    PlanHostAction(HostCall::StreamWrite, 1, change, &s);
    const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
    ClearHostFault();
    exit(run.status == 10613u && !FileExists(s.target) ? 0 : 1);
}

// A program started with SIGBUS blocked (the mask is inherited across exec) would be killed by a
// fault on a cut view instead of reading zeros; the host's start-up unblocks it.
TEST(OldChangedDuringTheRunDeathTest, ABlockedBusErrorIsUnblockedAtStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_BLOCK, &bus, nullptr);
        StartUpAndApplyWith(CutToOneMiB);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

// Ignored SIGBUS is inherited across exec too. A SIGBUS that another process sends is then
// ignored as before, and the guard stays for a cut that comes after it.
void SendABusErrorThenCut(void* state) {
    kill(getpid(), SIGBUS);
    CutToOneMiB(state);
}

TEST(OldChangedDuringTheRunDeathTest, AnIgnoredBusErrorSentToTheRunLeavesTheGuard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        signal(SIGBUS, SIG_IGN);
        StartUpAndApplyWith(SendABusErrorThenCut);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutThreads, OldChangedDuringTheRun, testing::Bool());

}  // namespace
