// deltagen under failing host calls: every failure site gives its report, its message and its
// status, leaves OLD and NEW alone and never leaves a build file that claims to be complete but is
// not. A table names each site; a sweep fails every host call of a successful run in turn, so a
// site the table forgot still has to keep the general promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "applier/apply_build_file.h"
#include "applier/early_old_file.h"
#include "common/build_format.h"
#include "faults/fault_support.h"
#include "maker/gram_matcher.h"
#include "maker/make_build_file.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

// OLD and NEW share two long runs around some text, so the commands hold MATCHes and a DATA, and
// they compress: every step of the maker runs.
struct MakerScene {
    ScratchDir dir;
    std::string oldName = dir.Path("old.bin");
    std::string newName = dir.Path("new.bin");
    std::string buildName = dir.Path("delta.bld");
    Bytes oldBytes = RandomBytes(6000, 51);
    Bytes newBytes;
    MakerScene() {
        std::string text;
        for (int i = 0; i < 60; i++)
            text += "the same words again and again, ";
        newBytes.assign(oldBytes.begin(), oldBytes.begin() + 3000);
        newBytes.insert(newBytes.end(), text.begin(), text.end());
        newBytes.insert(newBytes.end(), oldBytes.begin() + 3500, oldBytes.end());
        WriteFileBytes(oldName, oldBytes);
        WriteFileBytes(newName, newBytes);
    }
    Status Make() const {
        return MakeBuildFile(ConsoleRun(), buildName.c_str(), newName.c_str(), oldName.c_str(),
                             newName.c_str());
    }
};

// What a faultless run writes and which host calls it makes.
struct Reference {
    Bytes build;
    uint32_t uncompressedLength;
    uint32_t calls[static_cast<int>(HostCall::Count)];
};

Reference MakeReference(const MakerScene& s) {
    ClearHostFault();
    const RoutineRun run = RunHere([&] { return s.Make(); });
    EXPECT_EQ(run.status, 0u) << run.err;
    Reference ref = {ReadFileBytes(s.buildName), 0, {}};
    EXPECT_GT(ref.build.size(), kHeaderSize);
    if (ref.build.size() > kHeaderSize)
        ref.uncompressedLength = GetLe32(ref.build.data() + 21);
    for (int c = 0; c < static_cast<int>(HostCall::Count); c++)
        ref.calls[c] = HostCallCount(static_cast<HostCall>(c));
    unlink(s.buildName.c_str());
    return ref;
}

// What a site leaves under the build file's name.
enum class BuildLeft {
    None,
    Empty,
    // A failure once the file is open: none where the run made it, emptied where one was there.
    Abandoned,
    Complete,         // the finished file
    CompleteNoStamp,  // a finished file whose image record carries no date and time
};

struct Site {
    const char* what;
    HostCall call;
    uint32_t nth;
    int code;
    int report;  // 0: no report; the run goes on
    Status status;
    std::string message;
    BuildLeft left;
};

std::string Ul(uint64_t value) {
    return std::to_string(value);
}

// Every failure site of deltagen the host can drive, in the order a run meets them. OLD is read
// first, then NEW; the allocations are OLD, NEW, the matcher's blocks, the build buffer, the
// compression work block and the stream buffer.
std::vector<Site> MakerSites(const MakerScene& s, const Reference& ref) {
    const std::string oldQ = "\"" + s.oldName + "\"";
    const std::string newQ = "\"" + s.newName + "\"";
    const std::string oldSize = Ul(s.oldBytes.size());
    const std::string newSize = Ul(s.newBytes.size());
    const uint32_t oldLength = static_cast<uint32_t>(s.oldBytes.size());
    const uint64_t commandLength = ref.build.size() - kHeaderSize;
    // The last three allocations of a run are the build buffer, the compression work block and
    // the stream buffer, whatever number of blocks the matcher takes before them.
    const uint32_t allocations = ref.calls[static_cast<int>(HostCall::DosAllocMem)];
    const uint64_t bufferSize = s.newBytes.size() + s.newName.size() + 1 + kImageRecordSize + 5 + 1;
    const std::string noSpace = "(Reason = #28 - \"No space left on device\")";
    using B = BuildLeft;
    using H = HostCall;
    return {
        {"open OLD", H::DosOpen, 1, ENOENT, 62, ENOENT,
         "Can't open the file " + oldQ + " (DosRc = 2)", B::None},
        {"open NEW", H::DosOpen, 2, EACCES, 62, EACCES,
         "Can't open the file " + newQ + " (DosRc = 13)", B::None},
        {"size of OLD", H::DosQueryFileInfo, 1, EFBIG, 70, EFBIG,
         "Can't get file information for " + oldQ + " (DosRc = 27)", B::None},
        {"size of NEW", H::DosQueryFileInfo, 2, EIO, 70, EIO,
         "Can't get file information for " + newQ + " (DosRc = 5)", B::None},
        {"memory for OLD", H::DosAllocMem, 1, ENOMEM, 79, ENOMEM,
         "Could not allocate " + oldSize + " bytes to hold the file " + oldQ + " (DosRc = 12)",
         B::None},
        {"memory for NEW", H::DosAllocMem, 2, ENOMEM, 79, ENOMEM,
         "Could not allocate " + newSize + " bytes to hold the file " + newQ + " (DosRc = 12)",
         B::None},
        {"reading OLD", H::DosRead, 1, EIO, 87, EIO,
         "Tried to read " + oldSize + " bytes of " + oldQ + ", got 0 (DosRc = 5)", B::None},
        {"NEW read short", H::DosRead, 2, 0, 87, EIO,
         "Tried to read " + newSize + " bytes of " + newQ + ", got 0 (DosRc = 0)", B::None},
        {"closing OLD", H::DosClose, 1, EIO, 96, EIO,
         "Tried to close " + oldQ + ", but could not! (DosRc = 5)", B::None},
        {"closing NEW", H::DosClose, 2, EBADF, 96, EBADF,
         "Tried to close " + newQ + ", but could not! (DosRc = 9)", B::None},
        // The matcher's first block holds its chains.
        {"matcher", H::DosAllocMem, 3, ENOMEM, 95, ENOMEM,
         "Could not allocate a buffer of " +
             Ul(GramIndexBytes(DefaultGramTuning(oldLength), oldLength)) + " bytes (DosRc = 12)",
         B::None},
        {"build buffer", H::DosAllocMem, allocations - 2, ENOMEM, 529, ENOMEM,
         "Could not allocate a buffer of " + Ul(bufferSize) + " bytes (DosRc = 12)", B::None},
        {"NEW's date and time", H::DosQueryPathInfo, 1, EOVERFLOW, 0, 0,
         "Could not determine the date & time of " + newQ + " (DosRc=75).\n", B::CompleteNoStamp},
        {"opening the build file", H::StreamCreate, 1, EACCES, 724, 10725,
         "Can't open the 'build' file \"" + s.buildName +
             "\" (Reason = #13 - \"Permission denied\")",
         B::None},
        {"stream buffer", H::DosAllocMem, allocations, ENOMEM, 732, ENOMEM,
         "Could not allocate a buffer of 31744 bytes (DosRc = 12)", B::Abandoned},
        {"first header", H::StreamWrite, 1, ENOSPC, 158, 10159,
         "Wrote 0 out of 37 bytes to the build file " + noSpace, B::Abandoned},
        {"commands", H::StreamWrite, 2, ENOSPC, 158, 10159,
         "Wrote 0 out of " + Ul(commandLength) + " bytes to the build file " + noSpace,
         B::Abandoned},
        {"second header", H::StreamWrite, 3, EIO, 158, 10159,
         "Wrote 0 out of 37 bytes to the build file (Reason = #5 - \"Input/output error\")",
         B::Abandoned},
        {"back to the start", H::StreamSeekStart, 1, ESPIPE, 755, 10756,
         "Could not reposition file pointer back to start of build file (Reason = #29 - "
         "\"Illegal seek\")",
         B::Abandoned},
        // The close is the stream's last flush: its complete flag may have arrived without the
        // bytes before it.
        {"closing the build file", H::StreamClose, 1, EIO, 767, 10768,
         "Error closing the build file (Reason = #5 - \"Input/output error\")", B::Abandoned},
    };
}

Bytes WithoutStamp(Bytes commands) {
    for (size_t at = 17; at < kImageRecordSize && at < commands.size(); at++)
        commands[at] = 0;
    return commands;
}

// `wasThere`: a file stood at the build file's name before the run.
void ExpectBuildLeft(const MakerScene& s, const Reference& ref, BuildLeft left, bool wasThere,
                     const std::string& what) {
    SCOPED_TRACE(what);
    if (left == BuildLeft::Abandoned)
        left = wasThere ? BuildLeft::Empty : BuildLeft::None;
    if (left == BuildLeft::None) {
        EXPECT_FALSE(FileExists(s.buildName));
        return;
    }
    const Bytes build = ReadFileBytes(s.buildName);
    switch (left) {
        case BuildLeft::Empty:
            EXPECT_TRUE(FileExists(s.buildName));
            EXPECT_EQ(build.size(), 0u);
            break;
        case BuildLeft::Complete:
            EXPECT_EQ(build, ref.build);
            break;
        case BuildLeft::CompleteNoStamp:
            ASSERT_FALSE(build.empty());
            EXPECT_EQ(build[0], 1);
            EXPECT_EQ(CommandsOf(build), WithoutStamp(CommandsOf(ref.build)));
            EXPECT_NE(CommandsOf(build), CommandsOf(ref.build));
            break;
        case BuildLeft::None:
        case BuildLeft::Abandoned:
            break;
    }
}

// Whether a build file turns OLD into NEW, applied to a copy of OLD elsewhere.
bool AppliesToNew(const MakerScene& s) {
    ScratchDir elsewhere;
    const std::string target = elsewhere.Path("target");
    WriteFileBytes(target, s.oldBytes);
    const RoutineRun run = RunHere([&] {
        return ApplyBuildFile(ConsoleRun(), s.buildName.c_str(), target.c_str(), target.c_str());
    });
    return run.status == 0 && ReadFileBytes(target) == s.newBytes;
}

struct MakerFaults : testing::Test {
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

// How many of this process's descriptors are open on the file at `path`.
int DescriptorsOn(const std::string& path) {
    struct stat named;
    if (stat(path.c_str(), &named) != 0)
        return 0;
    int open = 0;
    for (int fd = 3; fd < 1024; fd++) {
        struct stat held;
        if (fstat(fd, &held) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            open++;
    }
    return open;
}

TEST_F(MakerFaults, EverySiteGivesItsReportMessageAndStatus) {
    const MakerScene s;
    const Reference ref = MakeReference(s);
    ASSERT_NE(ref.uncompressedLength, 0u) << "the scene's commands should compress";
    for (const Site& site : MakerSites(s, ref)) {
        // Where the site is met once the file is open, also with an earlier build file there.
        for (const bool wasThere : {false, true}) {
            if (wasThere && site.left != BuildLeft::Abandoned)
                continue;
            SCOPED_TRACE(std::string(site.what) + (wasThere ? ", over an earlier file" : ""));
            unlink(s.buildName.c_str());
            if (wasThere)
                WriteFileText(s.buildName, "an earlier build file");
            EXPECT_LE(site.nth, ref.calls[static_cast<int>(site.call)]) << "no such call";
            PlanHostFault(site.call, site.nth, site.code);
            const RoutineRun run = RunHere([&] { return s.Make(); });
            ClearHostFault();
            EXPECT_EQ(run.status, site.status);
            if (site.report != 0) {
                EXPECT_EQ(run.err, "\nERROR(@" + std::to_string(site.report) +
                                       "): " + site.message + "\a\n");
            } else {
                EXPECT_EQ(run.err, "");
                EXPECT_NE(run.out.find(site.message), std::string::npos) << run.out;
            }
            EXPECT_EQ(ReadFileBytes(s.oldName), s.oldBytes);
            EXPECT_EQ(ReadFileBytes(s.newName), s.newBytes);
            EXPECT_EQ(SnapshotFolder(s.dir.path).size(), FileExists(s.buildName) ? 3u : 2u);
            ExpectBuildLeft(s, ref, site.left, wasThere, site.what);
            EXPECT_EQ(DescriptorsOn(s.buildName), 0) << "descriptors of the build file left open";
        }
    }
}

// Short of memory for NEW, a run fails there with or without threads, and takes no other block.
TEST_F(MakerFaults, NoMemoryForNewFailsThereWithOrWithoutThreads) {
    const MakerScene s;
    const std::string report = "\nERROR(@79): Could not allocate " +
                               std::to_string(s.newBytes.size()) + " bytes to hold the file \"" +
                               s.newName + "\" (DosRc = " + std::to_string(ENOMEM) + ")\a\n";
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads);
        Switches.threads = threads;
        PlanHostFault(HostCall::DosAllocMem, 2, ENOMEM);  // OLD's block is the first
        const RoutineRun run = RunHere([&] { return s.Make(); });
        const uint32_t blocks = HostCallCount(HostCall::DosAllocMem);
        ClearHostFault();
        EXPECT_EQ(run.status, static_cast<Status>(ENOMEM));
        EXPECT_EQ(run.err, report);
        EXPECT_EQ(blocks, 2u);
        EXPECT_FALSE(FileExists(s.buildName));
    }
}

// What another process does to the build file's name while deltagen writes, at a chosen call:
// deltaply putting its result there, a user moving the file aside or pointing the link that
// BUILD is at another file. The close itself may fail too, as it does on a full disk or with a
// deferred NFS error.
struct NameScene {
    const MakerScene& maker;
    std::string real;      // where BUILD, a link, leads
    std::string precious;  // a file of the user's that nothing may touch
};

void PutOtherAt(const std::string& name) {
    WriteFileBytes(name + ".other", ToBytes("other"));
    rename((name + ".other").c_str(), name.c_str());
}

void PutAnotherFileAtTheName(void* scene) {
    PutOtherAt(static_cast<NameScene*>(scene)->maker.buildName);
}

void MoveTheFileAsideAndPutAnother(void* scene) {
    const std::string& name = static_cast<NameScene*>(scene)->maker.buildName;
    rename(name.c_str(), (name + ".moved").c_str());
    PutOtherAt(name);
}

// The stream's descriptor, the first one open on the file at `path` (deltagen's claim on the file
// is a later copy of it), is made to write to /dev/full, so that the close's last flush fails.
void FailTheCloseOf(const std::string& path) {
    struct stat named;
    if (stat(path.c_str(), &named) != 0)
        return;
    for (int fd = 3; fd < 1024; fd++) {
        struct stat held;
        if (fstat(fd, &held) != 0 || held.st_ino != named.st_ino || held.st_dev != named.st_dev)
            continue;
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, fd);
        close(full);
        return;
    }
}

void PutAnotherFileAndFailTheClose(void* scene) {
    const std::string& name = static_cast<NameScene*>(scene)->maker.buildName;
    FailTheCloseOf(name);
    PutOtherAt(name);
}

void PointTheLinkElsewhereAndFailTheClose(void* scene) {
    const auto* s = static_cast<NameScene*>(scene);
    unlink(s->maker.buildName.c_str());
    symlink(s->precious.c_str(), s->maker.buildName.c_str());
    FailTheCloseOf(s->real);
}

// Missing, empty or with the flag 0: deltaply refuses it either way.
bool MarkedComplete(const std::string& path) {
    const Bytes bytes = ReadFileBytes(path);
    return bytes.size() >= kHeaderSize && bytes[0] != 0;
}

// A file at the build name that is not the one deltagen wrote is never taken for it, nor
// removed; and a run that ends with 767 leaves no file it wrote marked complete, wherever that
// file now stands.
TEST_F(MakerFaults, AFailedEndKeepsOthersFilesAndMarksNoneComplete) {
    struct Case {
        const char* name;
        HostCall call;
        void (*action)(void*);  // null: the call fails with EIO
        bool throughALink;
        int reason;
        const char* atTheName;  // what the name holds after the run; null: deltagen's file
    };
    const Case cases[] = {
        {"another file put there while the commands are written", HostCall::StreamWrite,
         PutAnotherFileAtTheName, false, EBUSY, "other"},
        {"another file put there as the stream closes", HostCall::StreamClose,
         PutAnotherFileAtTheName, false, EBUSY, "other"},
        {"deltagen's file moved aside", HostCall::StreamWrite, MoveTheFileAsideAndPutAnother, false,
         EBUSY, "other"},
        {"another file put there, then the close fails", HostCall::StreamClose,
         PutAnotherFileAndFailTheClose, false, ENOSPC, "other"},
        {"the close fails behind a link", HostCall::StreamClose, nullptr, true, EIO, nullptr},
        {"the link pointed at the user's file, then the close fails", HostCall::StreamClose,
         PointTheLinkElsewhereAndFailTheClose, true, ENOSPC, "precious"},
    };
    for (const Case& c : cases) {
        const MakerScene s;
        NameScene scene = {s, s.dir.Path("real.bld"), s.dir.Path("precious.txt")};
        WriteFileText(scene.precious, "precious");
        if (c.throughALink) {
            ASSERT_EQ(symlink(scene.real.c_str(), s.buildName.c_str()), 0);
        }
        if (c.action)
            PlanHostAction(c.call, 1, c.action, &scene);
        else
            PlanHostFault(c.call, 1, EIO);
        const RoutineRun run = RunHere([&] { return s.Make(); });
        ClearHostFault();
        EXPECT_EQ(run.status, 10768u) << c.name;
        EXPECT_EQ(run.err, "\nERROR(@767): Error closing the build file (Reason = #" +
                               std::to_string(c.reason) + " - \"" + strerror(c.reason) + "\")\a\n")
            << c.name;
        if (c.atTheName) {
            EXPECT_EQ(ToText(ReadFileBytes(s.buildName)), c.atTheName) << c.name;
        }
        EXPECT_EQ(ToText(ReadFileBytes(scene.precious)), "precious") << c.name;
        for (const std::string& written : {s.buildName, s.buildName + ".moved", scene.real})
            EXPECT_FALSE(MarkedComplete(written)) << c.name << ": " << written;
        struct stat link;
        if (c.throughALink) {
            EXPECT_EQ(lstat(s.buildName.c_str(), &link), 0) << c.name << ": the user's link stays";
        }
    }
}

// OLD and NEW of 1 MiB or more are read through views of the files. One cut shorter by another
// program once it is loaded reads as zeros past the cut, so the search would describe bytes the
// file never held: the run fails as a short read does, with report 87, and leaves no build file.
// Cut while its CRC is summed, a file is read again as it stands (not tested here: the moment is
// too short to hit from outside).
struct CutScene {
    ScratchDir dir;
    std::string oldName = dir.Path("old.bin");
    std::string newName = dir.Path("new.bin");
    std::string buildName = dir.Path("delta.bld");
    std::string cut;  // the file the action cuts to 1 MiB
};

void CutToOneMiB(void* state) {
    (void)!truncate(static_cast<CutScene*>(state)->cut.c_str(), 1u << 20);
}

TEST_F(MakerFaults, AFileCutWhileTheSearchReadsItFailsTheRunWithoutABuildFile) {
    for (const bool cutOld : {true, false}) {
        SCOPED_TRACE(cutOld ? "OLD cut" : "NEW cut");
        CutScene s;
        const Bytes oldBytes = RandomBytes(4u << 20, 53);
        Bytes newBytes = oldBytes;
        for (size_t at = 1000; at < newBytes.size(); at += 100000)
            newBytes[at] ^= 0x41;
        WriteFileBytes(s.oldName, oldBytes);
        WriteFileBytes(s.newName, newBytes);
        s.cut = cutOld ? s.oldName : s.newName;
        // NEW's date is asked for once both files are loaded and summed, before the search.
        PlanHostAction(HostCall::DosQueryPathInfo, 1, CutToOneMiB, &s);
        const RoutineRun run = RunHere([&] {
            return MakeBuildFile(ConsoleRun(), s.buildName.c_str(), s.newName.c_str(),
                                 s.oldName.c_str(), s.newName.c_str());
        });
        ClearHostFault();
        ASSERT_EQ(ReadFileBytes(s.cut).size(), 1u << 20) << "the cut was made";
        EXPECT_EQ(run.status, static_cast<Status>(EIO)) << run.err;  // as a short read at the load
        EXPECT_NE(run.err.find("ERROR(@87): Tried to read 4194304 bytes of \"" + s.cut +
                               "\", got 1048576 (DosRc = 5)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(ReportCount(run.err), 1) << run.err;
        EXPECT_FALSE(FileExists(s.buildName));
    }
}

TEST_F(MakerFaults, NoMemoryForTheCompressionWorkEndsTheRunBeforeTheBuildFileIsOpened) {
    const MakerScene s;
    const Reference ref = MakeReference(s);
    // The work block is the last allocation but one; the run ends with its return code.
    const uint32_t workBlock = ref.calls[static_cast<int>(HostCall::DosAllocMem)] - 1;
    PlanHostFault(HostCall::DosAllocMem, workBlock, ENOMEM);
    const RoutineRun run = RunHere([&] { return s.Make(); });
    ClearHostFault();
    EXPECT_EQ(run.status, static_cast<Status>(ENOMEM));
    EXPECT_TRUE(run.err.ends_with("\nERROR(@117): Could not allocate a buffer of " +
                                  std::to_string(ref.uncompressedLength) +
                                  " bytes (DosRc = 12)\a\n"))
        << run.err;
    EXPECT_EQ(ReportCount(run.err), 1);
    EXPECT_FALSE(FileExists(s.buildName));
}

// Picks a code that the failing call could really give.
int CodeFor(HostCall call) {
    switch (call) {
        case HostCall::DosAllocMem:
            return ENOMEM;
        case HostCall::StreamWrite:
            return ENOSPC;
        default:
            return EIO;
    }
}

int ReportNumberIn(const std::string& err) {
    const size_t at = err.find("ERROR(@");
    return at == std::string::npos ? 0 : atoi(err.c_str() + at + 7);
}

TEST_F(MakerFaults, FailingAnyHostCallKeepsThePromises) {
    const MakerScene s;
    const Reference ref = MakeReference(s);
    std::set<int> known = {117};
    for (const Site& site : MakerSites(s, ref))
        known.insert(site.report);
    std::set<std::pair<int, uint32_t>> swept;
    for (int c = 0; c < static_cast<int>(HostCall::Count); c++) {
        const auto call = static_cast<HostCall>(c);
        for (uint32_t nth = 1; nth <= ref.calls[c]; nth++) {
            const std::string what = "call " + std::to_string(c) + " #" + std::to_string(nth);
            SCOPED_TRACE(what);
            unlink(s.buildName.c_str());
            PlanHostFault(call, nth, CodeFor(call));
            const RoutineRun run = RunInChild([&] { return s.Make(); });
            ClearHostFault();
            swept.insert({c, nth});
            EXPECT_EQ(run.signal, 0) << "crashed";
            const bool succeeded = run.returned && run.status == 0;
            if (!succeeded) {
                // Whether returned or ended through exit(), the process status is never 0.
                const int processStatus =
                    run.returned ? static_cast<int>(run.status & 0xFF) : run.exitCode;
                EXPECT_NE(processStatus, 0);
                EXPECT_EQ(ReportCount(run.err), 1) << run.err;
                EXPECT_TRUE(known.count(ReportNumberIn(run.err))) << run.err;
            }
            EXPECT_EQ(ReadFileBytes(s.oldName), s.oldBytes);
            EXPECT_EQ(ReadFileBytes(s.newName), s.newBytes);
            EXPECT_EQ(SnapshotFolder(s.dir.path).size(), FileExists(s.buildName) ? 3u : 2u);
            const Bytes build = ReadFileBytes(s.buildName);
            if (succeeded) {
                EXPECT_TRUE(AppliesToNew(s));
            } else if (!build.empty()) {
                EXPECT_EQ(build[0], 0) << "a failed run left a build file marked complete";
            }
        }
    }
    for (const Site& site : MakerSites(s, ref))
        EXPECT_TRUE(swept.count({static_cast<int>(site.call), site.nth})) << site.what;
}

}  // namespace
