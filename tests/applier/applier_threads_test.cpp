// deltaply's threads, OLD read early and the output's CRC summed beside the command loop: a run
// says exactly what it says without them, whatever fails, and an early read is only used for the
// file it read.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "applier/applier_run.h"
#include "applier/check_old_file.h"
#include "applier/early_old_file.h"
#include "applier/load_build_file.h"
#include "applier/verify_result.h"
#include "common/crc32.h"
#include "common/host_faults.h"
#include "support/build_file_bytes.h"

namespace {

// What the commands do besides making NEW.
enum class Commands { MakeNew, GoPastTheAfterLength, MakeSomethingElse };

// NEW is over a MiB, so that the CRC has its worker, and is made of many short commands.
struct Scene {
    ScratchDir dir;
    Bytes oldBytes = RandomBytes(1500000, 71);
    Bytes newBytes;
    std::string build = dir.Path("b.bld");
    std::string old = dir.Path("old");
    std::string target = dir.Path("new");
    explicit Scene(Commands what = Commands::MakeNew) {
        const Bytes literal = RandomBytes(3, 72);
        Bytes commands;
        for (uint32_t offset = 0; offset + 40 <= oldBytes.size(); offset += 40) {
            newBytes.insert(newBytes.end(), oldBytes.begin() + offset,
                            oldBytes.begin() + offset + 37);
            newBytes.insert(newBytes.end(), literal.begin(), literal.end());
            for (const Bytes& command : {MatchCommand(offset, 37), DataCommand(literal)})
                commands.insert(commands.end(), command.begin(), command.end());
        }
        if (what == Commands::GoPastTheAfterLength)
            commands = Join({commands, MatchCommand(0, 10)});
        if (what == Commands::MakeSomethingElse)
            commands = Join({MatchCommand(1, 37),
                             Bytes(commands.begin() + MatchCommand(0, 37).size(), commands.end())});
        commands = Join({commands, Raw({kEndCode})});
        const Bytes stream = CommandStream(ImagesOf(oldBytes, newBytes), "old", commands);
        WriteFileBytes(build, BuildFileBytes(stream, true));
        WriteFileBytes(old, oldBytes);
    }
};

RunOutcome ApplyWithThreads(bool threads, const Scene& s, const std::string& build,
                            const std::string& old) {
    ApplierUsesThreads = threads;
    RunOutcome run = ApplyInProcess(build, old.c_str(), s.target.c_str());
    ApplierUsesThreads = true;
    return run;
}

TEST(ApplierThreads, ARunSaysTheSameWithAndWithoutThem) {
    struct Case {
        const char* what;
        bool missingOld;
        bool wrongOld;
        bool notABuildFile;
        Commands commands;
        Status status;
    };
    const Case cases[] = {
        {"success", false, false, false, Commands::MakeNew, 0},
        {"OLD missing", true, false, false, Commands::MakeNew, 2},
        {"OLD not the BEFORE image", false, true, false, Commands::MakeNew,
         kOldMatchesNeitherImage},
        {"not a build file", false, false, true, Commands::MakeNew, kNotABuildFile},
        {"output past the AFTER length", false, false, false, Commands::GoPastTheAfterLength,
         kResultInvalid},
        {"output not the AFTER image", false, false, false, Commands::MakeSomethingElse,
         kResultInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scene s(c.commands);
        std::string old = c.missingOld ? s.dir.Path("absent") : s.old;
        if (c.wrongOld)
            WriteFileBytes(s.old, RandomBytes(1000, 73));
        std::string build = s.build;
        if (c.notABuildFile) {
            build = s.dir.Path("plain");
            WriteFileBytes(build, RandomBytes(100, 74));
        }
        const RunOutcome alone = ApplyWithThreads(false, s, build, old);
        const RunOutcome early = ApplyWithThreads(true, s, build, old);
        EXPECT_EQ(alone.status, c.status) << alone.err;
        EXPECT_EQ(early.status, alone.status);
        EXPECT_EQ(early.out, alone.out);
        EXPECT_EQ(early.err, alone.err);
        if (c.status == 0) {
            EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
        }
    }
}

// Short of memory, the early read must not be what takes the build file's memory away: it takes
// OLD's block only once the build file's blocks are taken, so those fail just as without threads,
// and a failure of its own is quiet, OLD then being loaded in its turn.
TEST(ApplierThreads, TheEarlyReadTakesItsMemoryAfterTheBuildFiles) {
    const Scene s;
    // A build file that takes a while to read, during which an early read started too soon would
    // take its block before the commands' block is taken.
    const Bytes newBytes = RandomBytes(8 << 20, 75);
    const Bytes stream = CommandStream(ImagesOf(s.oldBytes, newBytes), "old",
                                       Join({DataCommand(newBytes), Raw({kEndCode})}));
    WriteFileBytes(s.build, BuildFileBytes(stream, true));
    for (uint32_t nth : {1u, 2u}) {  // the loaded build file, the block of its commands
        SCOPED_TRACE(nth);
        PlanHostFault(HostCall::DosAllocMem, nth, ENOMEM);
        const RunOutcome alone = ApplyWithThreads(false, s, s.build, s.old);
        PlanHostFault(HostCall::DosAllocMem, nth, ENOMEM);
        const RunOutcome early = ApplyWithThreads(true, s, s.build, s.old);
        EXPECT_EQ(alone.status, static_cast<Status>(ENOMEM)) << alone.err;
        EXPECT_EQ(early.status, alone.status);
        EXPECT_EQ(early.out, alone.out);
        EXPECT_EQ(early.err, alone.err);
    }
    PlanHostFault(HostCall::DosAllocMem, 3, ENOMEM);  // OLD's, on the second thread
    const RunOutcome early = ApplyWithThreads(true, s, s.build, s.old);
    ClearHostFault();
    EXPECT_EQ(early.status, 0u) << early.err;
    EXPECT_EQ(early.err, "");
    EXPECT_EQ(ReadFileBytes(s.target), newBytes);
}

TEST(EarlyOldFile, AnEarlyReadServesOnlyTheFileItRead) {
    const Scene s;
    const std::string other = s.dir.Path("other");
    WriteFileBytes(other, RandomBytes(10, 75));
    EarlyOldFile early;
    StartEarlyOldFile(&early, s.old.c_str());
    FileImage image = {nullptr, 0};
    uint32_t crc = 0;
    EXPECT_FALSE(TakeEarlyOldFile(&early, other.c_str(), &image, &crc));
    EXPECT_EQ(image.base, nullptr);
    StartEarlyOldFile(&early, s.old.c_str());
    ASSERT_TRUE(TakeEarlyOldFile(&early, s.old.c_str(), &image, &crc));
    EXPECT_EQ(Bytes(image.base, image.base + image.length), s.oldBytes);
    EXPECT_EQ(crc, Crc32Block(s.oldBytes.data(), s.oldBytes.size()));
    FreeFile(&image);
    // The thread reads the name while it runs, so the name must outlive the call.
    const std::string absent = s.dir.Path("absent");
    StartEarlyOldFile(&early, absent.c_str());
    EXPECT_FALSE(TakeEarlyOldFile(&early, absent.c_str(), &image, &crc));
    DropEarlyOldFile(&early);
}

}  // namespace
