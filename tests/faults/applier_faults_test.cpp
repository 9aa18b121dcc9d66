// deltaply under failing host calls: every failure site gives its report, its message and its
// status; the target keeps its bytes and its mode, and the temporary file is gone, so the folder
// is exactly as it was. A table names each site; a sweep fails every host call of a successful
// run in turn, with the commands stored plain and compressed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "applier/apply_build_file.h"
#include "applier/early_old_file.h"
#include "faults/fault_support.h"
#include "support/build_file_bytes.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

// OLD is updated in place as FILE.EXE (temporary file FILE.(T)). The commands write, in this
// order: two chunks of a 0x05 DATA, a 0x04 DATA, a MATCH and a short DATA, one block each.
struct ApplierScene {
    // Declared first because the paths below are built from it, and members are initialized in
    // order of declaration.
    ScratchDir dir;
    std::string build = dir.Path("update.bld");
    std::string target = dir.Path("FILE.EXE");
    std::string temp = dir.Path("FILE.(T)");
    Bytes oldBytes = RandomBytes(8000, 61);
    // 70,000 bytes don't fit in one chunk of 65,535, so this DATA takes two writes, the second of
    // 4465 bytes.
    Bytes chunked = RandomBytes(70000, 62);
    Bytes plain = RandomBytes(300, 63);
    Bytes tail = RandomBytes(10, 64);
    Bytes newBytes;
    Bytes stream;
    explicit ApplierScene(bool compress) {
        // NEW in the order the commands write it: 70,000 + 300 + 5000 + 10 = 75,310 bytes. The
        // third part is OLD from offset 100, just what the MATCH copies.
        newBytes =
            Join({chunked, plain, Bytes(oldBytes.begin() + 100, oldBytes.begin() + 5100), tail});
        // The opcode is followed by the length in little-endian order, four bytes for 0x05 and two
        // for 0x04 below. The zeros hold the place until PutLe32 fills it in.
        Bytes longData = {0x05, 0, 0, 0, 0};
        PutLe32(longData.data() + 1, static_cast<uint32_t>(chunked.size()));
        Bytes shortData = {0x04, 0, 0};
        PutLe16(shortData.data() + 1, static_cast<uint32_t>(plain.size()));
        const Bytes commands = Join({longData, chunked, shortData, plain, MatchCommand(100, 5000),
                                     DataCommand(tail), Raw({kEndCode})});
        stream = CommandStream(ImagesOf(oldBytes, newBytes), "FILE.EXE", commands);
        WriteFileBytes(build, BuildFileBytes(stream, compress));
        WriteFileBytes(target, oldBytes);
        // An unusual mode, which a newly created file wouldn't get by default. If it weren't
        // carried over to the new file, ExpectFolderAfter would notice.
        chmod(target.c_str(), 0751);
    }
    // The target is passed twice, as OLD and as the result, which makes this an update in place.
    Status Apply() const {
        return ApplyBuildFile(ConsoleRun(), build.c_str(), target.c_str(), target.c_str());
    }
};

struct Site {
    const char* what;
    HostCall call;
    // Counts the calls of this one kind from 1, not all host calls together.
    uint32_t nth;
    // 0 with DosRead stands for a read that comes up short without an error; the status expected
    // is then EIO.
    int code;
    int report;  // 0: no report; the run goes on
    Status status;
    // With a report, the complete message after the number. Without one, a piece of text to be
    // found on standard output.
    std::string message;
};

std::string Ul(uint64_t value) {
    return std::to_string(value);
}

// Every failure site of deltaply the host can drive, for the compressed build file, in the order a
// run meets them. The allocations are the build file, the decompressed commands, OLD, the
// temporary file's stream buffer and the scratch buffer.
std::vector<Site> ApplierSites(const ApplierScene& s) {
    // Names and sizes are taken from the scene, since the folder and the compressed length aren't
    // known beforehand.
    const std::string buildQ = "\"" + s.build + "\"";
    const std::string oldQ = "\"" + s.target + "\"";
    const std::string buildSize = Ul(ReadFileBytes(s.build).size());
    const std::string oldSize = Ul(s.oldBytes.size());
    const std::string wrote = " bytes to the temporary file ";
    const std::string noSpace = "(Reason = #28 - \"No space left on device\")";
    using H = HostCall;
    // Failing Dos calls pass their code on as the status, while failing stream calls end with the
    // report number plus 10001: report 407 gives 10408 whatever the code. The two stamp sites are
    // the exception: they have report 0 and status 0, and their text runs on into "Created" to
    // show that the run was completed. Adding or moving a host call in deltaply shifts the nth of
    // the later sites of its kind.
    return {
        {"open the build file", H::DosOpen, 1, ENOENT, 62, ENOENT,
         "Can't open the file " + buildQ + " (DosRc = 2)"},
        {"size of the build file", H::DosQueryFileInfo, 1, EFBIG, 70, EFBIG,
         "Can't get file information for " + buildQ + " (DosRc = 27)"},
        {"memory for the build file", H::DosAllocMem, 1, ENOMEM, 79, ENOMEM,
         "Could not allocate " + buildSize + " bytes to hold the file " + buildQ + " (DosRc = 12)"},
        {"reading the build file", H::DosRead, 1, EIO, 87, EIO,
         "Tried to read " + buildSize + " bytes of " + buildQ + ", got 0 (DosRc = 5)"},
        {"build file read short", H::DosRead, 1, 0, 87, EIO,
         "Tried to read " + buildSize + " bytes of " + buildQ + ", got 0 (DosRc = 0)"},
        {"closing the build file", H::DosClose, 1, EBADF, 96, EBADF,
         "Tried to close " + buildQ + ", but could not! (DosRc = 9)"},
        {"memory for the commands", H::DosAllocMem, 2, ENOMEM, 204, ENOMEM,
         "Could not allocate a buffer of " + Ul(s.stream.size()) + " bytes (DosRc = 12)"},
        {"open OLD", H::DosOpen, 2, EACCES, 62, EACCES,
         "Can't open the file " + oldQ + " (DosRc = 13)"},
        {"size of OLD", H::DosQueryFileInfo, 2, EIO, 70, EIO,
         "Can't get file information for " + oldQ + " (DosRc = 5)"},
        {"memory for OLD", H::DosAllocMem, 3, ENOMEM, 79, ENOMEM,
         "Could not allocate " + oldSize + " bytes to hold the file " + oldQ + " (DosRc = 12)"},
        {"OLD read short", H::DosRead, 2, 0, 87, EIO,
         "Tried to read " + oldSize + " bytes of " + oldQ + ", got 0 (DosRc = 0)"},
        {"closing OLD", H::DosClose, 2, EIO, 96, EIO,
         "Tried to close " + oldQ + ", but could not! (DosRc = 5)"},
        {"temporary name", H::DosEditName, 1, ENAMETOOLONG, 304, ENAMETOOLONG,
         "Can't create Tmp filename from " + oldQ + " (DosRc = 36)"},
        {"creating the temporary file", H::StreamCreateExclusive, 1, EACCES, 314, 10315,
         "Can't open the 'temporary' file \"" + s.temp +
             "\" (Reason = #13 - \"Permission denied\")"},
        {"stream buffer", H::DosAllocMem, 4, ENOMEM, 324, ENOMEM,
         "Could not allocate a buffer of 1048576 bytes (DosRc = 12)"},
        {"scratch buffer", H::DosAllocMem, 5, ENOMEM, 333, ENOMEM,
         "Could not allocate a buffer of 65535 bytes (DosRc = 12)"},
        {"first chunk", H::StreamWrite, 1, ENOSPC, 407, 10408,
         "Wrote 0 out of 65535" + wrote + noSpace},
        {"last chunk", H::StreamWrite, 2, ENOSPC, 407, 10408,
         "Wrote 0 out of 4465" + wrote + noSpace},
        {"0x04 DATA", H::StreamWrite, 3, EIO, 575, 10576,
         "Wrote 0 out of 300" + wrote + "(Reason = #5 - \"Input/output error\")"},
        {"MATCH", H::StreamWrite, 4, EFBIG, 575, 10576,
         "Wrote 0 out of 5000" + wrote + "(Reason = #27 - \"File too large\")"},
        {"short DATA", H::StreamWrite, 5, ENOSPC, 575, 10576,
         "Wrote 0 out of 10" + wrote + noSpace},
        {"taking the permissions", H::StreamTakePermissions, 1, EPERM, 586, 10587,
         "Error closing the temporary file (Reason = #1 - \"Operation not permitted\")"},
        {"syncing", H::StreamSync, 1, EIO, 586, 10587,
         "Error closing the temporary file (Reason = #5 - \"Input/output error\")"},
        {"closing", H::StreamClose, 1, ENOSPC, 586, 10587,
         "Error closing the temporary file " + noSpace},
        {"querying the stamp", H::DosQueryPathInfo, 1, EIO, 0, 0,
         "Can't set original date/time on generated file - DosQueryPathInfo() failed, DosRc = "
         "5.\nCreated \""},
        {"setting the stamp", H::DosSetPathInfo, 1, EPERM, 0, 0,
         "Can't set original date/time on generated file - DosSetPathInfo() failed, DosRc = "
         "1.\nCreated \""},
        {"renaming", H::DosMove, 1, EXDEV, 632, EXDEV,
         "Could not rename the temporary file \"" + s.temp + "\" to " + oldQ + " (DosRc = 18)"},
    };
}

using CallCounts = std::vector<uint32_t>;

// Does one run without a fault and notes how often each kind of call was made, indexed by the
// value of the HostCall. These counts bound the sweep and show that a site's nth can be reached.
CallCounts CountCalls(const ApplierScene& s) {
    ClearHostFault();
    const RoutineRun run = RunHere([&] { return s.Apply(); });
    EXPECT_EQ(run.status, 0u) << run.err;
    CallCounts counts;
    for (int c = 0; c < static_cast<int>(HostCall::Count); c++)
        counts.push_back(HostCallCount(static_cast<HostCall>(c)));
    // The run has turned the target into NEW. Bytes and mode are put back so that the scene can be
    // used again.
    WriteFileBytes(s.target, s.oldBytes);
    chmod(s.target.c_str(), 0751);
    return counts;
}

// A failed run leaves the folder exactly as it was; a successful one changed only the target,
// which is NEW with the mode of the file it replaced.
void ExpectFolderAfter(const ApplierScene& s, const FolderState& before, Status status) {
    const FolderState after = SnapshotFolder(s.dir.path);
    if (status != 0) {
        EXPECT_TRUE(after == before) << DescribeChanges(before, after);
        return;
    }
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
    EXPECT_EQ(ModeOf(s.target), 0751);
    // The target has been checked by itself, so it is taken out of both snapshots. What remains
    // must be equal, and a leftover FILE.(T) would show up here.
    FolderState others = after;
    FolderState othersBefore = before;
    others.erase("FILE.EXE");
    othersBefore.erase("FILE.EXE");
    EXPECT_TRUE(others == othersBefore) << DescribeChanges(othersBefore, others);
}

// OLD read early would put its host calls among those of the build file, in no fixed order.
struct ApplierFaults : testing::Test {
    // The table relies on this order: the second DosOpen, for instance, is OLD only if the build
    // file was opened first.
    void SetUp() override { Switches.threads = false; }
    // Runs even when an ASSERT has ended the test early, so neither a planned fault nor the switch
    // is carried into the next test.
    void TearDown() override {
        ClearHostFault();
        Switches.threads = true;
    }
};

TEST_F(ApplierFaults, EverySiteGivesItsReportMessageAndStatus) {
    // One scene serves all the sites, so each round must hand on the folder with OLD in place.
    const ApplierScene s(true);
    const CallCounts counts = CountCalls(s);
    for (const Site& site : ApplierSites(s)) {
        SCOPED_TRACE(site.what);
        // If the run made fewer calls than this, the fault would never strike and the run would
        // simply succeed.
        EXPECT_LE(site.nth, counts[static_cast<int>(site.call)]) << "no such call";
        const FolderState before = SnapshotFolder(s.dir.path);
        PlanHostFault(site.call, site.nth, site.code);
        const RoutineRun run = RunHere([&] { return s.Apply(); });
        // Cleared right after the run, so that no fault is pending during the checks and the
        // repair of the scene.
        ClearHostFault();
        EXPECT_EQ(run.status, site.status);
        if (site.report != 0) {
            // An exact comparison: the report must be the only thing on standard error.
            EXPECT_EQ(run.err,
                      "\nERROR(@" + std::to_string(site.report) + "): " + site.message + "\a\n");
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_NE(run.out.find(site.message), std::string::npos) << run.out;
        }
        ExpectFolderAfter(s, before, run.status);
        // Must come after ExpectFolderAfter, which looks for NEW in the target. A failed run needs
        // no repair, as it has just been shown to change nothing.
        if (run.status == 0) {
            WriteFileBytes(s.target, s.oldBytes);
            chmod(s.target.c_str(), 0751);
        }
    }
}

// Skips the seven characters of "ERROR(@" and lets atoi stop at the bracket, so "ERROR(@407): "
// gives 407. Without a report the result is 0.
int ReportNumberIn(const std::string& err) {
    const size_t at = err.find("ERROR(@");
    return at == std::string::npos ? 0 : atoi(err.c_str() + at + 7);
}

// Picks an error that suits the call. The value must not be 0, which would mean no error, and its
// low byte must not be 0 either, as it can become the status.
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

TEST_F(ApplierFaults, FailingAnyHostCallKeepsThePromises) {
    std::set<int> known;
    // The scene is gone before the loop's body runs. That does no harm, because a Site owns its
    // message and its what points to a literal.
    for (const Site& site : ApplierSites(ApplierScene(true)))
        known.insert(site.report);
    for (bool compress : {false, true}) {
        const ApplierScene s(compress);
        const CallCounts counts = CountCalls(s);
        std::set<std::pair<int, uint32_t>> swept;
        // Takes in calls the table doesn't name, if the run makes them; a kind that was never
        // called has a count of 0 and is passed over.
        for (int c = 0; c < static_cast<int>(HostCall::Count); c++) {
            for (uint32_t nth = 1; nth <= counts[c]; nth++) {
                SCOPED_TRACE("compressed " + std::to_string(compress) + ", call " +
                             std::to_string(c) + " #" + std::to_string(nth));
                const FolderState before = SnapshotFolder(s.dir.path);
                const auto call = static_cast<HostCall>(c);
                PlanHostFault(call, nth, CodeFor(call));
                // Run in a child process, so that a crash or an exit under a fault is seen as a
                // run that didn't return, with its exit code or signal, and doesn't take the test
                // program down with it.
                const RoutineRun run = RunInChild([&] { return s.Apply(); });
                ClearHostFault();
                swept.insert({c, nth});
                ASSERT_TRUE(run.returned) << "exit " << run.exitCode << ", signal " << run.signal;
                if (run.status != 0) {
                    // The shell sees just the low byte: a status of 256, say, would look like
                    // success.
                    EXPECT_NE(run.status & 0xFF, 0u);
                    // This is the check that demands a report. known also holds 0, from the stamp
                    // sites, so the next line alone would accept a text without one.
                    EXPECT_EQ(ReportCount(run.err), 1) << run.err;
                    EXPECT_TRUE(known.count(ReportNumberIn(run.err))) << run.err;
                }
                ExpectFolderAfter(s, before, run.status);
                if (run.status == 0) {
                    WriteFileBytes(s.target, s.oldBytes);
                    chmod(s.target.c_str(), 0751);
                }
            }
        }
        if (compress) {
            // Ties the table to the sweep: a site whose call was never reached is named here. The
            // table's numbering is that of the compressed build file, so the plain one is left
            // out.
            for (const Site& site : ApplierSites(s))
                EXPECT_TRUE(swept.count({static_cast<int>(site.call), site.nth})) << site.what;
        }
    }
}

}  // namespace
