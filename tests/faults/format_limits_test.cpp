// The edges of the format and of the host: files of 4 GiB or more, names at and past the host's
// limits (PATH_MAX 4096 with the NUL, NAME_MAX 255), a build file that promises far more commands
// than its stream can hold, and one whose commands would write gigabytes. Each ends with a clear
// report and a non-zero status, and nothing but the temporary file is ever written.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "applier/apply_build_file.h"
#include "applier/early_old_file.h"
#include "common/crc32.h"
#include "common/dos.h"
#include "faults/fault_support.h"
#include "maker/build_file_writer.h"
#include "maker/make_build_file.h"
#include "support/build_file_bytes.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

constexpr uint64_t k4GiB = uint64_t{1} << 32;

// A report as the console shows it: the text is cut to the 999 characters its buffer holds.
std::string Report(int number, const std::string& text) {
    return "\nERROR(@" + std::to_string(number) + "): " + text.substr(0, 999) + "\a\n";
}

// Makes folders below `base` so that base/.../leaf is exactly `length` bytes long, each folder name
// at most NAME_MAX bytes; the leaf itself is not created.
std::string PathOfLength(const std::string& base, size_t length, const std::string& leaf) {
    mkdir(base.c_str(), 0700);
    std::string path = base;
    size_t room = length - base.size() - 1 - leaf.size();  // for "/folder" parts
    EXPECT_NE(room, 1u) << "a folder needs a name";
    while (room > 1) {
        size_t part = std::min<size_t>(room, NAME_MAX + 1);
        if (room - part == 1)
            part--;
        path += "/" + std::string(part - 1, 'd');
        mkdir(path.c_str(), 0700);
        room -= part;
    }
    return path + "/" + leaf;
}

void MakeSparse(const std::string& path, uint64_t size) {
    WriteFileBytes(path, {});
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// A small pair and a build file for it, stored with the commands as they are.
struct Pair {
    Bytes oldBytes = RandomBytes(3000, 71);
    Bytes newBytes;
    Bytes build;
    Pair() {
        newBytes = oldBytes;
        newBytes[1500] ^= 0x5A;
        const Bytes commands = Join({MatchCommand(0, 1500), DataCommand({newBytes[1500]}),
                                     MatchCommand(1501, 1499), Raw({kEndCode})});
        build = BuildFileBytes(CommandStream(ImagesOf(oldBytes, newBytes), "old", commands));
    }
};

Status Make(const std::string& oldName, const std::string& newName, const std::string& build) {
    return MakeBuildFile(ConsoleRun(), build.c_str(), newName.c_str(), oldName.c_str(),
                         newName.c_str());
}

Status Apply(const std::string& build, const std::string& oldName, const std::string& target) {
    return ApplyBuildFile(ConsoleRun(), build.c_str(), oldName.c_str(), target.c_str());
}

struct LimitCase {
    std::string what;
    std::function<Status()> run;
    Status status;
    std::string err;  // the whole error stream
};

// Runs each case in its own folder and checks that the folder is exactly as it was.
void ExpectRefusedAndNothingWritten(const ScratchDir& dir, const std::vector<LimitCase>& cases) {
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const FolderState before = SnapshotFolder(dir.path);
        const RoutineRun run = RunHere(c.run);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        const FolderState after = SnapshotFolder(dir.path);
        EXPECT_TRUE(after == before) << DescribeChanges(before, after);
    }
}

struct Limits : testing::Test {
    void SetUp() override {
        Switches.threads = false;
        Switches.threads = false;
    }
    void TearDown() override {
        ClearHostFault();
        Switches.threads = true;
        Switches.threads = true;
    }
};

// Sparse files: they take no room on the disk, and their size alone has them refused.
TEST_F(Limits, FilesOf4GiBOrMoreAreRefusedBeforeTheyAreRead) {
    const Pair p;
    for (uint64_t size : {k4GiB, k4GiB + 1, 2 * k4GiB}) {
        ScratchDir dir;
        const std::string small = dir.Path("small"), huge = dir.Path("huge");
        const std::string build = dir.Path("b.bld");
        WriteFileBytes(small, p.oldBytes);
        WriteFileBytes(build, p.build);
        MakeSparse(huge, size);
        const std::string tooBig = Report(70, "Can't get file information for \"" + huge +
                                                  "\" (DosRc = " + std::to_string(EFBIG) + ")");
        const std::string newBuild = dir.Path("new.bld");
        ExpectRefusedAndNothingWritten(
            dir,
            {
                {"deltagen, OLD", [&] { return Make(huge, small, newBuild); }, EFBIG, tooBig},
                {"deltagen, NEW", [&] { return Make(small, huge, newBuild); }, EFBIG, tooBig},
                {"deltaply, build file", [&] { return Apply(huge, small, small); }, EFBIG, tooBig},
                {"deltaply, OLD", [&] { return Apply(build, huge, huge); }, EFBIG, tooBig},
            });
    }
}

// A NEW near 4 GiB that barely matches OLD gives commands too long for any build file that could be
// loaded. They are refused before the build file is opened, so that an earlier build file at the
// name stays as it was, and no file is made where there was none. The block stands for the
// commands: none of its bytes is read.
TEST_F(Limits, CommandsThatWouldMakeABuildFileOf4GiBAreNotWritten) {
    ScratchDir dir;
    const std::string earlier = dir.Path("earlier.bld");
    WriteFileText(earlier, "an earlier build file");
    const uint64_t tooLong = uint64_t{UINT32_MAX} - kHeaderSize + 1;
    for (const std::string& build : {earlier, dir.Path("none.bld")}) {
        void* commands;
        ASSERT_EQ(DosAllocMem(&commands, 64), 0u);
        const RoutineRun run = RunHere([&] {
            return WriteBuildFile(ConsoleRun(), build.c_str(), static_cast<uint8_t*>(commands),
                                  tooLong, 0);
        });
        EXPECT_EQ(run.status, 10159u);
        EXPECT_EQ(run.err, Report(158, "Wrote 0 out of " + std::to_string(tooLong) +
                                           " bytes to the build file (Reason = #27 - \"File too "
                                           "large\")"));
    }
    EXPECT_EQ(ToText(ReadFileBytes(earlier)), "an earlier build file");
    EXPECT_FALSE(FileExists(dir.Path("none.bld")));
}

TEST_F(Limits, TheBuiltProgramsRefuse4GiBFilesWithTheLowByteOfTheStatus) {
    const Pair p;
    ScratchDir dir;
    WriteFileBytes(dir.Path("small"), p.oldBytes);
    WriteFileBytes(dir.Path("b.bld"), p.build);
    MakeSparse(dir.Path("huge"), k4GiB);
    const FolderState before = SnapshotFolder(dir.path);
    const ProgramResult made = RunProgram(DELTAGEN_PATH, {"huge", "small", "new.bld"}, dir.path);
    const ProgramResult applied = RunProgram(DELTAPLY_PATH, {"b.bld", "huge", "huge"}, dir.path);
    for (const ProgramResult& r : {made, applied}) {
        EXPECT_EQ(r.exitStatus, EFBIG);
        EXPECT_NE(r.err.find(Report(70, "Can't get file information for \"huge\" (DosRc = 27)")),
                  std::string::npos)
            << r.err;
    }
    const FolderState after = SnapshotFolder(dir.path);
    EXPECT_TRUE(after == before) << DescribeChanges(before, after);
}

// Every name at its limit: paths of 4095 bytes, each folder and file name of 255.
// Under a file-size limit (ulimit -f) a write past it fails like any other short write, with its
// report, its status and the clean-up behind it; the host does not kill the program.
TEST_F(Limits, AFileSizeLimitIsReportedAsAShortWrite) {
    ScratchDir dir;
    const Bytes oldBytes = RandomBytes(4096, 91);
    // Nothing to copy: the build file is as long. Longer than deltaply's stream buffer too, so that
    // the limit is met by a write in the command loop and not only by the closing flush.
    const Bytes newBytes = RandomBytes(4 << 20, 92);
    WriteFileBytes(dir.Path("old"), oldBytes);
    WriteFileBytes(dir.Path("new"), newBytes);
    const Bytes commands = Join({DataCommand(newBytes), Raw({kEndCode})});
    WriteFileBytes(dir.Path("b.bld"),
                   BuildFileBytes(CommandStream(ImagesOf(oldBytes, newBytes), "old", commands)));
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = 256 << 10;  // the child inherits it
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ProgramResult made = RunProgram(DELTAGEN_PATH, {"old", "new", "new.bld"}, dir.path);
    const ProgramResult applied = RunProgram(DELTAPLY_PATH, {"b.bld", "old", "old"}, dir.path);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

    EXPECT_EQ(made.exitStatus, 10159 & 0xFF) << made.err;
    EXPECT_NE(made.err.find("ERROR(@158): Wrote "), std::string::npos) << made.err;
    EXPECT_NE(made.err.find("(Reason = #27 - \"File too large\")"), std::string::npos);
    EXPECT_EQ(applied.exitStatus, 10408 & 0xFF) << applied.err;
    EXPECT_NE(applied.err.find("ERROR(@407): Wrote "), std::string::npos) << applied.err;
    EXPECT_NE(applied.err.find("(Reason = #27 - \"File too large\")"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir.Path("old")), oldBytes);
    EXPECT_FALSE(FileExists(dir.Path("old.(T)")));
}

TEST_F(Limits, NamesAtTheHostsLimitsWorkThroughBothPrograms) {
    const Pair p;
    ScratchDir dir;
    const std::string leaf = std::string(251, 'n') + ".dat";  // its temporary name: 255 bytes too
    const std::string oldName = PathOfLength(dir.Path("o"), PATH_MAX - 1, leaf);
    const std::string newName = PathOfLength(dir.Path("n"), PATH_MAX - 1, leaf);
    const std::string build = PathOfLength(dir.Path("b"), PATH_MAX - 1, leaf);
    ASSERT_EQ(newName.size(), 4095u);
    WriteFileBytes(oldName, p.oldBytes);
    WriteFileBytes(newName, p.newBytes);
    const RoutineRun made = RunHere([&] { return Make(oldName, newName, build); });
    ASSERT_EQ(made.status, 0u) << made.err;
    // The stored name is NEW's whole name. Being absolute, it is updated only when named.
    const Bytes commands = CommandsOf(ReadFileBytes(build));
    ASSERT_GT(commands.size(), kImageRecordSize + newName.size());
    EXPECT_EQ(ToText(Bytes(commands.begin() + kImageRecordSize,
                           commands.begin() + kImageRecordSize + newName.size() + 1)),
              newName + '\0');
    WriteFileBytes(newName, p.oldBytes);
    FolderState before = SnapshotFolder(dir.path);
    const RoutineRun applied = RunHere([&] {
        return ApplyBuildFile(ConsoleRun(), build.c_str(), newName.c_str(), newName.c_str());
    });
    EXPECT_EQ(applied.status, 0u) << applied.err;
    EXPECT_EQ(ReadFileBytes(newName), p.newBytes);
    // Only NEW and the folder that held its temporary file changed; the temporary file is gone.
    FolderState after = SnapshotFolder(dir.path);
    for (const std::string& changed : {newName, newName.substr(0, newName.rfind('/'))}) {
        const std::string relative = changed.substr(dir.path.size() + 1);
        EXPECT_TRUE(before.erase(relative) && after.erase(relative)) << relative;
    }
    EXPECT_TRUE(after == before) << DescribeChanges(before, after);
}

TEST_F(Limits, NamesPastTheHostsLimitsAreReportedAndNothingIsWritten) {
    const Pair p;
    ScratchDir dir;
    const std::string oldName = dir.Path("old"), newName = dir.Path("new");
    const std::string build = dir.Path("b.bld");
    WriteFileBytes(oldName, p.oldBytes);
    WriteFileBytes(newName, p.newBytes);
    WriteFileBytes(build, p.build);
    const std::string longPath = PathOfLength(dir.Path("p"), PATH_MAX, "x.bin");
    const std::string longLeaf = dir.Path(std::string(NAME_MAX + 1, 'l'));
    // Their temporary names would be one component of 259 bytes, and a path of 4099.
    const std::string leafTarget = dir.Path(std::string(NAME_MAX, 't'));
    const std::string pathTarget = PathOfLength(dir.Path("q"), PATH_MAX - 1, "target");
    WriteFileBytes(leafTarget, p.oldBytes);
    WriteFileBytes(pathTarget, p.oldBytes);
    const std::string tooLong = " (DosRc = " + std::to_string(ENAMETOOLONG) + ")";
    const std::string tooLongReason = " (Reason = #36 - \"File name too long\")";
    ExpectRefusedAndNothingWritten(
        dir,
        {
            {"deltagen, OLD's path past PATH_MAX", [&] { return Make(longPath, newName, build); },
             ENAMETOOLONG, Report(62, "Can't open the file \"" + longPath + "\"" + tooLong)},
            {"deltagen, NEW's name past NAME_MAX", [&] { return Make(oldName, longLeaf, build); },
             ENAMETOOLONG, Report(62, "Can't open the file \"" + longLeaf + "\"" + tooLong)},
            {"deltagen, build file's name past NAME_MAX",
             [&] { return Make(oldName, newName, longLeaf); }, 10725,
             Report(724, "Can't open the 'build' file \"" + longLeaf + "\"" + tooLongReason)},
            {"deltagen, build file's path past PATH_MAX",
             [&] { return Make(oldName, newName, longPath); }, 10725,
             Report(724, "Can't open the 'build' file \"" + longPath + "\"" + tooLongReason)},
            {"deltaply, build file's path past PATH_MAX",
             [&] { return Apply(longPath, oldName, oldName); }, ENAMETOOLONG,
             Report(62, "Can't open the file \"" + longPath + "\"" + tooLong)},
            {"deltaply, target past PATH_MAX", [&] { return Apply(build, oldName, longPath); },
             ENAMETOOLONG,
             Report(304, "Can't create Tmp filename from \"" + longPath + "\"" + tooLong)},
            {"deltaply, target whose temporary name passes PATH_MAX",
             [&] { return Apply(build, pathTarget, pathTarget); }, ENAMETOOLONG,
             Report(304, "Can't create Tmp filename from \"" + pathTarget + "\"" + tooLong)},
            {"deltaply, target whose temporary name passes NAME_MAX",
             [&] { return Apply(build, leafTarget, leafTarget); }, 10315,
             Report(314,
                    "Can't open the 'temporary' file \"" + leafTarget + ".(T)\"" + tooLongReason)},
        });
}

// The stream decompresses to a few dozen bytes; the header claims up to 4 GiB of commands.
TEST_F(Limits, ALengthNoStreamCouldGiveIsRefusedWithoutTakingTheMemory) {
    const Pair p;
    const Bytes stream = CommandStream(ImagesOf(p.oldBytes, p.newBytes), "old", Raw({kEndCode}));
    const Bytes packed = Compressed(stream);
    ASSERT_LE(packed.size(), 40u);
    for (uint32_t declared : {0xFFFFFFFFu, 0x80000000u, 100000000u}) {
        SCOPED_TRACE(declared);
        ScratchDir dir;
        const std::string oldName = dir.Path("old"), build = dir.Path("b.bld");
        WriteFileBytes(oldName, p.oldBytes);
        WriteFileBytes(build, BuildFileBytes(MakeHeader(1, declared), packed));
        ClearHostFault();
        ExpectRefusedAndNothingWritten(
            dir, {{"declared " + std::to_string(declared),
                   [&] { return Apply(build, oldName, oldName); }, 10214,
                   Report(213, "Could not uncompress the build commands (Rc = -3)")}});
        EXPECT_EQ(HostCallCount(HostCall::DosAllocMem), 1u) << "only the build file's own block";
    }
}

// 600 bytes of DATA, then MATCHes of all of OLD again and again: 4 GiB from a build file of a
// few hundred bytes, with an AFTER length of 1,000.
struct Flood {
    Bytes oldBytes = RandomBytes(65536, 81);
    Bytes data = RandomBytes(600, 82);
    Bytes build;
    uint32_t dataCrc = Crc32Block(data.data(), data.size());
    Flood() {
        const Bytes match = MatchCommand(0, 65536);
        Bytes commands = DataCommand(data);
        for (int i = 0; i < 65536; i++)
            commands.insert(commands.end(), match.begin(), match.end());
        commands.push_back(kEndCode);
        ImageRecord image = ImagesOf(oldBytes, Bytes(1000, 0));
        build = BuildFileBytes(CommandStream(image, "old", commands), true);
    }
    std::string ExpectedErr() const {
        char lines[200];
        snprintf(
            lines, sizeof lines,
            "\t * EXPECTED CRC = 0x%08X, LNG=   1000\n\t * ACTUAL   CRC = 0x%08X, LNG=  66136\n",
            Crc32Block(Bytes(1000, 0).data(), 1000), dataCrc);
        return Report(596, "We built the new file however its length or CRC is invalid!") + lines;
    }
};

TEST_F(Limits, CommandsThatWouldWriteGigabytesStopAtTheAfterLength) {
    const Flood f;
    ASSERT_LT(f.build.size(), 4096u);
    ScratchDir dir;
    const std::string oldName = dir.Path("old"), build = dir.Path("b.bld");
    WriteFileBytes(oldName, f.oldBytes);
    WriteFileBytes(build, f.build);
    const FolderState before = SnapshotFolder(dir.path);
    ClearHostFault();
    const RoutineRun run = RunHere([&] { return Apply(build, oldName, oldName); });
    EXPECT_EQ(run.status, 10613u);
    EXPECT_EQ(run.err.substr(0, f.ExpectedErr().size()), f.ExpectedErr());
    // The DATA went out; the first MATCH would have passed the AFTER length and was not written.
    EXPECT_EQ(HostCallCount(HostCall::StreamWrite), 1u);
    const FolderState after = SnapshotFolder(dir.path);
    EXPECT_TRUE(after == before) << DescribeChanges(before, after);

    const ProgramResult program = RunProgram(DELTAPLY_PATH, {"b.bld", "old", "old"}, dir.path);
    EXPECT_EQ(program.exitStatus, 10613 & 0xFF);
    EXPECT_NE(program.err.find(f.ExpectedErr()), std::string::npos) << program.err;
    const FolderState afterProgram = SnapshotFolder(dir.path);
    EXPECT_TRUE(afterProgram == before) << DescribeChanges(before, afterProgram);
}

}  // namespace
