// deltaply's threads, OLD read early and the output's CRC summed beside the command loop: a run
// says exactly what it says without them, whatever fails, and an early read is only used for the
// file it read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "applier/applier_run.h"
#include "applier/apply_build_file.h"
#include "applier/check_old_file.h"
#include "applier/early_old_file.h"
#include "applier/interpret_commands.h"
#include "applier/load_build_file.h"
#include "applier/second_replay_hold.h"
#include "applier/verify_result.h"
#include "common/crc32.h"
#include "support/build_file_bytes.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

// What the commands do besides making NEW.
enum class Commands {
    MakeNew,
    GoPastTheAfterLength,
    MakeSomethingElse,
    EndWithAnUnknownCode,
    EndWithACopyPastOld
};

// How OLD and the commands compare: OLD read in more time than the commands take to inflate, or
// commands mostly of letters, which take longer to inflate than to replay, so that the replay
// overtakes the inflating again and again; or a result long enough for a second thread to take
// over the replay of its last part.
enum class Shape { LargeOld, SlowToInflate, LongResult };

const char* ShapeName(Shape shape) {
    switch (shape) {
        case Shape::LargeOld:
            return "";
        case Shape::SlowToInflate:
            return ", slow to inflate";
        case Shape::LongResult:
            return ", a long result";
    }
    return "";
}

// Letters of a few kinds, which zlib codes in few bits each but finds few runs in.
Bytes Letters(size_t count, uint32_t seed) {
    const Bytes noise = RandomBytes(count, seed);
    Bytes letters(count);
    for (size_t i = 0; i < count; i++)
        letters[i] = static_cast<uint8_t>("etaoinshrdlucmfw"[noise[i] % 16]);
    return letters;
}

// NEW is made of many short commands; OLD is large enough to take longer to read than the commands
// take to inflate, unless the shape says otherwise.
struct Scene {
    ScratchDir dir;
    Bytes oldBytes;
    Bytes newBytes;
    std::string build = dir.Path("b.bld");
    std::string old = dir.Path("old");
    std::string target = dir.Path("new");
    explicit Scene(Commands what = Commands::MakeNew, Shape shape = Shape::LargeOld,
                   const std::string& storedName = "old") {
        const bool slow = shape == Shape::SlowToInflate;
        oldBytes = RandomBytes(slow ? 65536 : shape == Shape::LongResult ? 3000000 : 1500000, 71);
        const uint32_t copies = slow ? 8000 : static_cast<uint32_t>(oldBytes.size() / 40);
        const uint32_t literalSize = slow ? 500 : 3;
        const Bytes letters = Letters(slow ? literalSize * copies : literalSize, 72);
        Bytes commands;
        for (uint32_t i = 0; i < copies; i++) {
            const uint32_t offset = slow ? i * 7919 % (65536 - 37) : 40 * i;
            const size_t from = slow ? literalSize * i : 0;
            const Bytes literal(letters.begin() + from, letters.begin() + from + literalSize);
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
        if (what == Commands::EndWithAnUnknownCode)
            commands = Join({commands, Raw({0x0B})});
        if (what == Commands::EndWithACopyPastOld)
            commands =
                Join({commands, MatchCommand(static_cast<uint32_t>(oldBytes.size()) - 5, 6)});
        commands = Join({commands, Raw({kEndCode})});
        const Bytes stream = CommandStream(ImagesOf(oldBytes, newBytes), storedName, commands);
        WriteFileBytes(build, BuildFileBytes(stream, true));
        WriteFileBytes(old, oldBytes);
    }
};

RunOutcome ApplyWithThreads(bool threads, const Scene& s, const std::string& build,
                            const std::string& old) {
    Switches.threads = threads;
    RunOutcome run = ApplyInProcess(build, old.c_str(), s.target.c_str());
    Switches.threads = true;
    return run;
}

// A run with threads whose replay before the checks is made in two, the second thread taking over
// wherever the commands allow it; returns whether it did.
RunOutcome ApplyInTwo(const Scene& s, const std::string& build, const std::string& old,
                      bool* tookOver) {
    HoldTheLoopForTheSecondReplay();
    RunOutcome run = ApplyWithThreads(true, s, build, old);
    *tookOver = EndTheHold() == SecondReplayDecision::TookOver;
    return run;
}

// What is done to the scene's build file before the runs.
enum class Build { AsMade, NotABuildFile, DamagedAtItsEnd, CutShort };

// Damages the build file as `how` says; one that is not a build file is written beside it.
void Damage(const std::string& build, Build how) {
    Bytes bytes = ReadFileBytes(build);
    if (how == Build::DamagedAtItsEnd)
        bytes.back() ^= 1;  // the stream's Adler-32
    if (how == Build::CutShort)
        bytes.resize(std::max<size_t>(bytes.size(), 100) - 100);
    WriteFileBytes(build, bytes);
}

// With threads the commands are replayed while they still inflate, so a failure met there, and a
// stream found damaged only at its end, must end the run as they do when the commands are
// inflated first: the same lines, reports and status, and no file left behind.
TEST(ApplierThreads, ARunSaysTheSameWithAndWithoutThem) {
    struct Case {
        const char* what;
        bool missingOld;
        bool wrongOld;
        Build build;
        Commands commands;
        Status status;
        // A file of the user's at the temporary name, which only a sound build file may remove as
        // a left-over.
        bool fileAtTheTemporaryName = false;
    };
    const Case cases[] = {
        {"success", false, false, Build::AsMade, Commands::MakeNew, 0},
        {"OLD missing", true, false, Build::AsMade, Commands::MakeNew, 2},
        {"OLD not the BEFORE image", false, true, Build::AsMade, Commands::MakeNew,
         kOldMatchesNeitherImage},
        {"not a build file", false, false, Build::NotABuildFile, Commands::MakeNew, kNotABuildFile},
        {"output past the AFTER length", false, false, Build::AsMade,
         Commands::GoPastTheAfterLength, kResultInvalid},
        {"output not the AFTER image", false, false, Build::AsMade, Commands::MakeSomethingElse,
         kResultInvalid},
        {"an unknown code at the end", false, false, Build::AsMade, Commands::EndWithAnUnknownCode,
         kUnknownCode},
        {"a copy past OLD at the end", false, false, Build::AsMade, Commands::EndWithACopyPastOld,
         kMatchBeyondOld},
        {"a stream whose check fails", false, false, Build::DamagedAtItsEnd, Commands::MakeNew,
         kUndecompressable},
        {"a stream cut short", false, false, Build::CutShort, Commands::MakeNew, kUndecompressable},
        {"a stream cut short, OLD not the BEFORE image", false, true, Build::CutShort,
         Commands::MakeNew, kUndecompressable},
        {"success, a left-over at the temporary name", false, false, Build::AsMade,
         Commands::MakeNew, 0, true},
        {"a stream whose check fails, a file at the temporary name", false, false,
         Build::DamagedAtItsEnd, Commands::MakeNew, kUndecompressable, true},
        {"an unknown code at the end, a file at the temporary name", false, false, Build::AsMade,
         Commands::EndWithAnUnknownCode, kUnknownCode, true},
    };
    for (const Case& c : cases) {
        for (const Shape shape : {Shape::LargeOld, Shape::SlowToInflate, Shape::LongResult}) {
            SCOPED_TRACE(std::string(c.what) + ShapeName(shape));
            const Scene s(c.commands, shape);
            std::string old = c.missingOld ? s.dir.Path("absent") : s.old;
            if (c.wrongOld)
                WriteFileBytes(s.old, RandomBytes(1000, 73));
            std::string build = s.build;
            Damage(build, c.build);
            if (c.build == Build::NotABuildFile) {
                build = s.dir.Path("plain");
                WriteFileBytes(build, RandomBytes(100, 74));
            }
            if (c.fileAtTheTemporaryName)
                WriteFileText(s.dir.Path("new.(T)"), "my own notes");
            const auto before = FolderContents(s.dir.path);
            const RunOutcome alone = ApplyWithThreads(false, s, build, old);
            const auto leftAlone = FolderContents(s.dir.path);
            if (c.fileAtTheTemporaryName)
                WriteFileText(s.dir.Path("new.(T)"), "my own notes");
            // Where something stands at the temporary name, no replay is made before the checks,
            // and the one after them is the loop's alone.
            const bool inTwo = shape == Shape::LongResult && !c.fileAtTheTemporaryName;
            bool tookOver = false;
            const RunOutcome early = inTwo ? ApplyInTwo(s, build, old, &tookOver)
                                           : ApplyWithThreads(true, s, build, old);
            if (inTwo && c.status == 0) {
                EXPECT_TRUE(tookOver) << "the second thread took over";
            }
            EXPECT_EQ(alone.status, c.status) << alone.err;
            EXPECT_EQ(early.status, alone.status);
            EXPECT_EQ(early.out, alone.out);
            EXPECT_EQ(early.err, alone.err);
            EXPECT_EQ(FolderContents(s.dir.path), leftAlone) << "the same files are left";
            auto after = leftAlone;
            if (c.status == 0) {
                EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
                after.erase("new");
            }
            if (!c.fileAtTheTemporaryName) {
                EXPECT_EQ(after, before) << "no temporary file is left";
            }
        }
    }
}

// Runs `deltaply b.bld` in the scene's folder on a fresh OLD, with or without threads.
RunOutcome ApplyStoredName(bool threads, const Scene& s) {
    WriteFileBytes(s.old, s.oldBytes);
    char* const here = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(s.dir.path.c_str()), 0);
    Switches.threads = threads;
    RunOutcome run = ApplyInProcess("b.bld", nullptr, nullptr);
    Switches.threads = true;
    EXPECT_EQ(chdir(here), 0);
    free(here);
    return run;
}

// With one argument OLD is the build file's stored name, read early once the first commands have
// inflated; a name refused as outside the folder is told only after a damaged stream would be.
TEST(ApplierThreads, ARunOnTheStoredNameSaysTheSameWithAndWithoutThem) {
    struct Case {
        const char* what;
        const char* storedName;
        Build build;
        Commands commands;
        Status status;
        bool fileAtTheTemporaryName = false;
    };
    const Case cases[] = {
        {"success", "old", Build::AsMade, Commands::MakeNew, 0},
        {"a stream whose check fails", "old", Build::DamagedAtItsEnd, Commands::MakeNew,
         kUndecompressable},
        {"a stream cut short", "old", Build::CutShort, Commands::MakeNew, kUndecompressable},
        {"an unknown code at the end", "old", Build::AsMade, Commands::EndWithAnUnknownCode,
         kUnknownCode},
        {"a name outside the folder", "../old", Build::AsMade, Commands::MakeNew,
         kStoredNameOutsideTheFolder},
        {"a name outside the folder, the stream cut short", "../old", Build::CutShort,
         Commands::MakeNew, kUndecompressable},
        {"a stream cut short, a file at the temporary name", "old", Build::CutShort,
         Commands::MakeNew, kUndecompressable, true},
    };
    for (const Case& c : cases) {
        for (const Shape shape : {Shape::LargeOld, Shape::SlowToInflate, Shape::LongResult}) {
            SCOPED_TRACE(std::string(c.what) + ShapeName(shape));
            const Scene s(c.commands, shape, c.storedName);
            Damage(s.build, c.build);
            if (c.fileAtTheTemporaryName)
                WriteFileText(s.dir.Path("old.(T)"), "my own notes");
            const RunOutcome alone = ApplyStoredName(false, s);
            const auto left = FolderContents(s.dir.path);
            const RunOutcome early = ApplyStoredName(true, s);
            EXPECT_EQ(alone.status, c.status) << alone.err;
            EXPECT_EQ(early.status, alone.status);
            EXPECT_EQ(early.out, alone.out);
            EXPECT_EQ(early.err, alone.err);
            EXPECT_EQ(FolderContents(s.dir.path), left);
            EXPECT_EQ(ReadFileBytes(s.old), c.status == 0 ? s.newBytes : s.oldBytes);
        }
    }
}

// Short of memory, the early read must not be what takes the build file's memory away: it takes
// OLD's block only once the build file's blocks are taken, so those fail just as without threads,
// and a failure of its own is quiet, OLD then being loaded in its turn.
TEST(ApplierThreads, TheEarlyReadTakesItsMemoryAfterTheBuildFiles) {
    // An OLD small enough to be copied into a block of its own, as the build file is (a larger one
    // is viewed instead).
    const Scene s(Commands::MakeNew, Shape::SlowToInflate);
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
    // The same without a race: the start comes once both blocks are taken.
    for (const Inflating inflating : {Inflating::Whole, Inflating::AlongsideReplay}) {
        ClearHostFault();
        uint32_t takenBeforeTheStart = 0;
        const OnceTaken count = {[](void* taken) {
                                     *static_cast<uint32_t*>(taken) =
                                         HostCallCount(HostCall::DosAllocMem);
                                 },
                                 &takenBeforeTheStart};
        LoadedBuild build;
        BeginCapture();
        const Status loaded =
            LoadBuildFile(ConsoleRun(), s.build.c_str(), &build, count, inflating);
        EndCapture();
        FinishBuildCommands(ConsoleRun(), &build);
        ReleaseBuildCommands(&build);
        EXPECT_EQ(loaded, 0u);
        EXPECT_EQ(takenBeforeTheStart, 2u);
    }
    // The third block is OLD's: without threads its failure is told; on the second thread it is
    // quiet, and OLD is loaded again in its turn.
    PlanHostFault(HostCall::DosAllocMem, 3, ENOMEM);
    const RunOutcome alone = ApplyWithThreads(false, s, s.build, s.old);
    EXPECT_EQ(alone.err.find("ERROR(@79): Could not allocate 65536 bytes to hold the file"), 1u)
        << alone.err;
    PlanHostFault(HostCall::DosAllocMem, 3, ENOMEM);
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
    StartEarlyOldFile(ConsoleRun(), &early, s.old.c_str());
    FileImage image = {nullptr, 0, false};
    uint32_t crc = 0;
    EXPECT_FALSE(TakeEarlyOldFile(&early, other.c_str(), &image, &crc));
    EXPECT_EQ(image.base, nullptr);
    StartEarlyOldFile(ConsoleRun(), &early, s.old.c_str());
    ASSERT_TRUE(TakeEarlyOldFile(&early, s.old.c_str(), &image, &crc));
    EXPECT_EQ(Bytes(image.base, image.base + image.length), s.oldBytes);
    EXPECT_EQ(crc, Crc32Block(s.oldBytes.data(), s.oldBytes.size()));
    ReleaseFile(&image);
    // The thread reads the name while it runs, so the name must outlive the call.
    const std::string absent = s.dir.Path("absent");
    StartEarlyOldFile(ConsoleRun(), &early, absent.c_str());
    EXPECT_FALSE(TakeEarlyOldFile(&early, absent.c_str(), &image, &crc));
    ReleaseEarlyOldFile(&early);
}

}  // namespace
