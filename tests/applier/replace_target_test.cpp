// The temporary file and the replacement: every failure site leaves the target as it was and no
// temporary file behind; a verified result takes the target's place with NEW's date and time and
// the target's permission bits.
#include "applier/replace_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

#include "applier/applier_run.h"
#include "applier/early_old_file.h"
#include "common/dos.h"
#include "support/build_file_bytes.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

// OLD is updated in place as dir/FILE.EXE, so its temporary file is dir/FILE.(T).
struct Scene {
    ScratchDir dir;
    Bytes oldBytes = RandomBytes(3000, 31);
    Bytes newBytes;
    ImageRecord image;
    std::string build = dir.Path("b.bld");
    std::string target = dir.Path("FILE.EXE");
    explicit Scene(bool compress = false) {
        const Bytes literal = RandomBytes(10, 32);
        newBytes = literal;
        newBytes.insert(newBytes.end(), oldBytes.begin(), oldBytes.begin() + 100);
        image = ImagesOf(oldBytes, newBytes);
        // The first write is a chunk of a 0x05 DATA command, the second a MATCH.
        const Bytes commands =
            Join({Raw({0x05, 10, 0, 0, 0}), literal, MatchCommand(0, 100), Raw({kEndCode})});
        WriteFileBytes(build, BuildFileBytes(CommandStream(image, "FILE.EXE", commands), compress));
        WriteFileBytes(target, oldBytes);
    }
    RunOutcome Apply() const { return ApplyInProcess(build, target.c_str(), target.c_str()); }
    // The temporary file beside the target as a run leaves it just before the rename: holding
    // NEW, closed, and still claimed.
    void WriteClosedTemporaryFile(TemporaryFile* temp) const {
        const RunNames names = {build.c_str(), target.c_str(), target.c_str()};
        ASSERT_EQ(CreateTemporaryFile(ConsoleRun(), temp, names), 0u);
        ASSERT_EQ(StreamWrite(temp->stream, newBytes.data(), newBytes.size()), newBytes.size());
        ASSERT_EQ(CloseTemporaryFile(ConsoleRun(), temp, names), 0u);
    }
};

// OLD read early would put its host calls among those of the build file, in no fixed order.
struct ReplaceTarget : testing::Test {
    void SetUp() override { Switches.threads = false; }
    void TearDown() override {
        ClearHostFault();
        Switches.threads = true;
    }
};

struct FaultCase {
    const char* name;
    HostCall call;
    uint32_t nth;
    int code;
    int report;
    Status status;
    bool compress = false;
};

TEST_F(ReplaceTarget, EveryFailureLeavesTheTargetAndNoTemporaryFile) {
    const FaultCase cases[] = {
        {"name editing", HostCall::DosEditName, 1, ENAMETOOLONG, 304, ENAMETOOLONG},
        {"creating the temporary file", HostCall::StreamCreateExclusive, 1, EACCES, 314, 10315},
        {"decompression buffer", HostCall::DosAllocMem, 2, ENOMEM, 204, ENOMEM, true},
        {"stream buffer", HostCall::DosAllocMem, 3, ENOMEM, 324, ENOMEM},
        {"scratch buffer", HostCall::DosAllocMem, 4, ENOMEM, 333, ENOMEM},
        {"writing a DATA chunk", HostCall::StreamWrite, 1, ENOSPC, 407, 10408},
        {"writing a MATCH", HostCall::StreamWrite, 2, ENOSPC, 575, 10576},
        {"taking the permissions", HostCall::StreamTakePermissions, 1, EPERM, 586, 10587},
        {"syncing", HostCall::StreamSync, 1, EIO, 586, 10587},
        {"closing", HostCall::StreamClose, 1, ENOSPC, 586, 10587},
        {"renaming", HostCall::DosMove, 1, EXDEV, 632, EXDEV},
    };
    for (const FaultCase& c : cases) {
        Scene s(c.compress);
        const auto before = FolderContents(s.dir.path);
        PlanHostFault(c.call, c.nth, c.code);
        const RunOutcome run = s.Apply();
        ClearHostFault();
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_NE(run.err.find("ERROR(@" + std::to_string(c.report) + "): "), std::string::npos)
            << c.name << "\n"
            << run.err;
        EXPECT_EQ(FolderContents(s.dir.path), before) << c.name;
    }
}

TEST_F(ReplaceTarget, FailureTextsNameTheTemporaryFileBesideTheTarget) {
    Scene s;
    PlanHostFault(HostCall::DosMove, 1, EXDEV);
    RunOutcome run = s.Apply();
    EXPECT_EQ(run.err, "\nERROR(@632): Could not rename the temporary file \"" +
                           s.dir.Path("FILE.(T)") + "\" to \"" + s.target + "\" (DosRc = 18)\a\n");
    PlanHostFault(HostCall::StreamWrite, 1, ENOSPC);
    run = s.Apply();
    EXPECT_EQ(run.err,
              "\nERROR(@407): Wrote 0 out of 10 bytes to the temporary file (Reason = #28 - \"No "
              "space left on device\")\a\n");
    PlanHostFault(HostCall::StreamCreateExclusive, 1, EACCES);
    run = s.Apply();
    EXPECT_EQ(run.err, "\nERROR(@314): Can't open the 'temporary' file \"" +
                           s.dir.Path("FILE.(T)") +
                           "\" (Reason = #13 - \"Permission denied\")\a\n");
    PlanHostFault(HostCall::StreamClose, 1, EIO);
    run = s.Apply();
    EXPECT_EQ(run.err,
              "\nERROR(@586): Error closing the temporary file (Reason = #5 - "
              "\"Input/output error\")\a\n");
    ClearHostFault();
}

TEST_F(ReplaceTarget, ADateThatCannotBeSetOnlyGivesANotice) {
    struct Case {
        HostCall call;
        const char* notice;
    };
    for (const Case& c :
         {Case{HostCall::DosQueryPathInfo,
               "Can't set original date/time on generated file - DosQueryPathInfo() failed, "
               "DosRc = 5.\n"},
          Case{HostCall::DosSetPathInfo,
               "Can't set original date/time on generated file - DosSetPathInfo() failed, "
               "DosRc = 5.\n"}}) {
        Scene s;
        PlanHostFault(c.call, 1, EIO);
        const RunOutcome run = s.Apply();
        ClearHostFault();
        EXPECT_EQ(run.status, 0u);
        EXPECT_NE(run.out.find(std::string(c.notice) + "Created \""), std::string::npos) << run.out;
        EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
    }
}

TEST_F(ReplaceTarget, LeftOversAndLinksAtTheTemporaryNameAreNeverFollowed) {
    Scene s;
    WriteFileText(s.dir.Path("victim"), "keep me");
    ASSERT_EQ(symlink(s.dir.Path("victim").c_str(), s.dir.Path("FILE.(T)").c_str()), 0);
    EXPECT_EQ(s.Apply().status, 0u);
    EXPECT_EQ(ToText(ReadFileBytes(s.dir.Path("victim"))), "keep me");
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);

    Scene t;
    WriteFileText(t.dir.Path("FILE.(T)"), "left over by an earlier run");
    EXPECT_EQ(t.Apply().status, 0u);
    EXPECT_EQ(ReadFileBytes(t.target), t.newBytes);
    EXPECT_EQ(FolderContents(t.dir.path).size(), 2u);  // the build file and the target
}

// A FIFO at the temporary name is only a name in the way: it is removed without being opened,
// since opening it would wake a writer waiting on it.
TEST_F(ReplaceTarget, AFifoAtTheTemporaryNameIsRemovedWithoutWakingItsWriter) {
    Scene s;
    const std::string fifo = s.dir.Path("FILE.(T)");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        open(fifo.c_str(), O_WRONLY);  // waits for a reader
        _exit(1);
    }
    usleep(50'000);
    EXPECT_EQ(s.Apply().status, 0u);
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
    usleep(50'000);
    EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the writer was woken";
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// Two runs on one target: the second must neither take the first one's temporary file away nor
// write into it, or the first would rename a file it never verified into the target's place.
TEST_F(ReplaceTarget, ARunMeetingAnotherRunsTemporaryFileLeavesItAlone) {
    Scene s;
    const std::string temporary = s.dir.Path("FILE.(T)");
    FILE* other;
    int claim;
    ASSERT_EQ(StreamCreateExclusive(temporary.c_str(), &other, &claim), 0);
    ASSERT_EQ(StreamWrite(other, "half written", 12), 12u);
    ASSERT_EQ(StreamClose(other), 0);
    const RunOutcome run = s.Apply();
    EXPECT_EQ(run.status, 10315u);
    EXPECT_EQ(run.err, "\nERROR(@314): Can't open the 'temporary' file \"" + temporary +
                           "\" (Reason = #16 - \"Device or resource busy\")\a\n");
    EXPECT_EQ(ReadFileBytes(s.target), s.oldBytes);
    EXPECT_EQ(ToText(ReadFileBytes(temporary)), "half written");
    // Once the other run has ended, what it left is removed like any left-over.
    ReleaseClaim(claim);
    EXPECT_EQ(s.Apply().status, 0u);
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
    EXPECT_EQ(FolderContents(s.dir.path).size(), 2u);
}

// The claim outlasts the stream: between the close and the rename the file is named, not held
// open, and another run must still find it claimed.
TEST_F(ReplaceTarget, ARunClaimsItsTemporaryFileUntilItHasBeenRenamed) {
    Scene s;
    TemporaryFile temp;
    s.WriteClosedTemporaryFile(&temp);
    FILE* other;
    EXPECT_EQ(StreamCreateExclusive(temp.name.c_str(), &other), EBUSY);
    ASSERT_EQ(
        PutInPlace(ConsoleRun(), &temp, s.target.c_str(), static_cast<uint32_t>(s.newBytes.size())),
        0u);
    ReleaseTemporaryFile(&temp);
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
    ASSERT_EQ(StreamCreateExclusive(temp.name.c_str(), &other), 0)
        << "the claim ended with the run";
    EXPECT_EQ(StreamClose(other), 0);
}

// Any process may rename a file of its own over the temporary name, or write into the file, while
// the run works (a second run whose target is that name, say). Only the file this run wrote, of
// the length it wrote, is put in place; another's file at the name is left as it stands.
TEST_F(ReplaceTarget, OnlyTheFileTheRunWroteIsPutInPlace) {
    enum class Meddling { None, FileRenamedOverTheName, BytesAddedToTheFile, NameRemoved };
    for (Meddling meddling : {Meddling::None, Meddling::FileRenamedOverTheName,
                              Meddling::BytesAddedToTheFile, Meddling::NameRemoved}) {
        SCOPED_TRACE(static_cast<int>(meddling));
        Scene s;
        TemporaryFile temp;
        s.WriteClosedTemporaryFile(&temp);
        const Bytes others = RandomBytes(s.newBytes.size(), 33);
        if (meddling == Meddling::FileRenamedOverTheName) {
            WriteFileBytes(s.dir.Path("others"), others);
            ASSERT_EQ(rename(s.dir.Path("others").c_str(), temp.name.c_str()), 0);
        } else if (meddling == Meddling::BytesAddedToTheFile) {
            WriteFileBytes(temp.name, Join({s.newBytes, Raw({'!'})}));
        } else if (meddling == Meddling::NameRemoved) {
            ASSERT_EQ(unlink(temp.name.c_str()), 0);
        }
        BeginCapture();
        const Status status = PutInPlace(ConsoleRun(), &temp, s.target.c_str(),
                                         static_cast<uint32_t>(s.newBytes.size()));
        const Captured console = EndCapture();
        ReleaseTemporaryFile(&temp);
        if (meddling == Meddling::None) {
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
            continue;
        }
        EXPECT_EQ(status, static_cast<Status>(EBUSY));
        EXPECT_NE(console.err.find("ERROR(@632): Could not rename the temporary file"),
                  std::string::npos)
            << console.err;
        EXPECT_EQ(ReadFileBytes(s.target), s.oldBytes);
        if (meddling == Meddling::FileRenamedOverTheName) {
            EXPECT_EQ(ReadFileBytes(temp.name), others) << "another's file is not removed";
        }
    }
}

// A whole run meeting another's file at its temporary name once its own is closed: that file is
// neither renamed nor removed, and keeps its date, which is set by name on the run's own file only.
struct Meddler {
    std::string others;
    std::string temporaryName;
};

void PutOthersAtTheName(void* state) {
    const auto* m = static_cast<const Meddler*>(state);
    rename(m->others.c_str(), m->temporaryName.c_str());
}

TEST_F(ReplaceTarget, ARunLeavesAnotherFileAtItsTemporaryNameAsItStands) {
    Scene s;
    Meddler m = {s.dir.Path("others"), s.dir.Path("FILE.(T)")};
    const Bytes others = RandomBytes(s.newBytes.size(), 34);
    WriteFileBytes(m.others, others);
    const struct timespec stamp[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, m.others.c_str(), stamp, 0), 0);
    PlanHostAction(HostCall::StreamClose, 1, PutOthersAtTheName, &m);
    const RunOutcome run = s.Apply();
    ClearHostFault();
    EXPECT_EQ(run.status, static_cast<Status>(EBUSY));
    EXPECT_EQ(run.err, "\nERROR(@632): Could not rename the temporary file \"" + m.temporaryName +
                           "\" to \"" + s.target + "\" (DosRc = 16)\a\n");
    EXPECT_EQ(ReadFileBytes(s.target), s.oldBytes);
    EXPECT_EQ(ReadFileBytes(m.temporaryName), others);
    struct stat st;
    ASSERT_EQ(stat(m.temporaryName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

// The check that the name still holds the run's file and the rename are two steps. A file renamed
// over the name in between goes into the target's place; that must never be told as the result.
TEST_F(ReplaceTarget, AFileSlippedInDuringTheRenameIsNeverToldAsTheResult) {
    Scene s;
    TemporaryFile temp;
    s.WriteClosedTemporaryFile(&temp);
    Meddler m = {s.dir.Path("others"), temp.name};
    const Bytes others = RandomBytes(s.newBytes.size(), 35);
    WriteFileBytes(m.others, others);
    PlanHostAction(HostCall::DosMove, 1, PutOthersAtTheName, &m);
    BeginCapture();
    const Status status =
        PutInPlace(ConsoleRun(), &temp, s.target.c_str(), static_cast<uint32_t>(s.newBytes.size()));
    const Captured console = EndCapture();
    ClearHostFault();
    ReleaseTemporaryFile(&temp);
    EXPECT_EQ(status, static_cast<Status>(EBUSY));
    EXPECT_EQ(console.err, "\nERROR(@632): Could not rename the temporary file \"" + temp.name +
                               "\" to \"" + s.target + "\" (DosRc = 16)\a\n");
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(ReadFileBytes(s.target), others) << "what the rename put there";
}

// A run whose target is a live run's temporary name would have its result renamed into the live
// run's target, or removed by that run as its own; it leaves the claimed file alone instead.
TEST_F(ReplaceTarget, NoRunRenamesItsResultOverAnotherRunsTemporaryFile) {
    Scene s;
    TemporaryFile live;
    s.WriteClosedTemporaryFile(&live);
    const RunOutcome second = ApplyInProcess(s.build, s.target.c_str(), live.name.c_str());
    EXPECT_EQ(second.status, static_cast<Status>(EBUSY));
    EXPECT_NE(second.err.find("ERROR(@632): Could not rename the temporary file \""),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("\" to \"" + live.name + "\" (DosRc = 16)"), std::string::npos)
        << second.err;
    const uint32_t length = static_cast<uint32_t>(s.newBytes.size());
    EXPECT_TRUE(TemporaryFileIsIntact(live, length));
    EXPECT_EQ(PutInPlace(ConsoleRun(), &live, s.target.c_str(), length), 0u);
    ReleaseTemporaryFile(&live);
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
    EXPECT_EQ(FolderContents(s.dir.path).size(), 2u) << "the second run left nothing behind";
}

TEST_F(ReplaceTarget, ATargetNamedLikeATemporaryFileIsNotItsOwnTemporaryFile) {
    Scene s;
    const std::string odd = s.dir.Path("x.(T)");
    WriteFileBytes(odd, s.oldBytes);
    const RunOutcome run = ApplyInProcess(s.build, odd.c_str(), odd.c_str());
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(ReadFileBytes(odd), s.newBytes);
    EXPECT_EQ(FolderContents(s.dir.path).size(), 3u);
}

TEST_F(ReplaceTarget, ABuildFileNamedLikeTheTemporaryFileIsKept) {
    Scene s;
    const std::string build = s.dir.Path("FILE.(T)");
    const Bytes bytes = ReadFileBytes(s.build);
    WriteFileBytes(build, bytes);
    PlanHostFault(HostCall::DosMove, 1, EXDEV);
    const RunOutcome failed = ApplyInProcess(build, s.target.c_str(), s.target.c_str());
    ClearHostFault();
    EXPECT_NE(failed.err.find("\"" + s.dir.Path("FILE.EXE.(T)") + "\""), std::string::npos);
    EXPECT_EQ(ReadFileBytes(build), bytes);
    EXPECT_EQ(ApplyInProcess(build, s.target.c_str(), s.target.c_str()).status, 0u);
    EXPECT_EQ(ReadFileBytes(build), bytes);
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST_F(ReplaceTarget, TheResultKeepsThePermissionBitsOfTheFileItReplaces) {
    Scene s;
    const std::string other = s.dir.Path("other");
    WriteFileText(other, "will be replaced");
    chmod(other.c_str(), 0640);
    chmod(s.target.c_str(), 0751);
    EXPECT_EQ(ApplyInProcess(s.build, s.target.c_str(), other.c_str()).status, 0u);
    EXPECT_EQ(ModeOf(other), 0640u);
    EXPECT_EQ(ReadFileBytes(other), s.newBytes);
    // A new target takes those of OLD.
    const std::string fresh = s.dir.Path("fresh");
    EXPECT_EQ(ApplyInProcess(s.build, s.target.c_str(), fresh.c_str()).status, 0u);
    EXPECT_EQ(ModeOf(fresh), 0751u);
    EXPECT_EQ(ReadFileBytes(s.target), s.oldBytes);
    // A link to something that is not a file (here a folder open to all) passes on no bits: the
    // link is replaced, with those of OLD.
    const std::string folder = s.dir.Path("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    chmod(folder.c_str(), 0777);
    const std::string link = s.dir.Path("link");
    ASSERT_EQ(symlink("folder", link.c_str()), 0);
    EXPECT_EQ(ApplyInProcess(s.build, s.target.c_str(), link.c_str()).status, 0u);
    EXPECT_EQ(ModeOf(link), 0751u);
    EXPECT_EQ(ReadFileBytes(link), s.newBytes);
    EXPECT_EQ(ModeOf(folder), 0777u);
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return mktime(&local);
}

time_t ModifiedAt(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

TEST(SetFileDateTime, PackedStampsAndFileTimesConvertBothWays) {
    ScratchDir dir;
    const std::string f = dir.Path("f");
    WriteFileText(f, "x");
    // 2023-03-14 15:26:26 and 2107-12-31 23:59:58, the last stamp the packed forms hold.
    struct Case {
        uint16_t date, time;
        time_t when;
    };
    for (const Case& c :
         {Case{14 | 3 << 5 | 43 << 9, 13 | 26 << 5 | 15 << 11, LocalTime(2023, 3, 14, 15, 26, 26)},
          Case{31 | 12 << 5 | 127 << 9, 29 | 59 << 5 | 23 << 11,
               LocalTime(2107, 12, 31, 23, 59, 58)}}) {
        EXPECT_EQ(SetFileDateTime(ConsoleRun(), f.c_str(), c.date, c.time), 0u);
        EXPECT_EQ(ModifiedAt(f), c.when);
        FileDateTime back;
        ASSERT_EQ(DosQueryPathInfo(f.c_str(), &back), 0u);
        EXPECT_EQ(back.date, c.date);
        EXPECT_EQ(back.time, c.time);
    }
    // An odd second of the file's time is held rounded down.
    struct timespec times[2] = {{0, UTIME_OMIT}, {LocalTime(2001, 2, 3, 4, 5, 7), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    FileDateTime stamp;
    ASSERT_EQ(DosQueryPathInfo(f.c_str(), &stamp), 0u);
    EXPECT_EQ(stamp.date, 3 | 2 << 5 | 21 << 9);
    EXPECT_EQ(stamp.time, 3 | 5 << 5 | 4 << 11);
}

TEST(SetFileDateTime, AnUnknownDateOrTimeLeavesTheFileAsWritten) {
    ScratchDir dir;
    const std::string f = dir.Path("f");
    WriteFileText(f, "x");
    const time_t written = ModifiedAt(f);
    for (const auto& [date, time] : {std::pair<uint16_t, uint16_t>{0, 100}, {100, 0}, {0, 0}}) {
        BeginCapture();
        EXPECT_EQ(SetFileDateTime(ConsoleRun(), f.c_str(), date, time), kDateTimeUnknown);
        const Captured console = EndCapture();
        EXPECT_EQ(console.out,
                  "Can't set original date/time on generated file since it's unknown...\n");
        EXPECT_EQ(ModifiedAt(f), written);
    }
}

TEST_F(ReplaceTarget, TheResultCarriesNewsDateAndTime) {
    Scene s;
    ASSERT_EQ(s.Apply().status, 0u);
    EXPECT_EQ(ModifiedAt(s.target), LocalTime(2023, 3, 14, 15, 26, 26));
}

}  // namespace
