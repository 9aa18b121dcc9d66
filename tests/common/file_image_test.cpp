/*
 * Checks that loading a file yields either a complete image or one status, one report and an empty
 * image. The tests write files into a scratch folder, load them through Load or LoadHolding, and
 * compare status, image and captured error text. Some plan a failing host call first; that plan
 * lives outside the test, so it is cleared before the test ends. An image that was loaded has to
 * be given back with ReleaseFile.
 */
#include "common/file_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/host_faults.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// Has no destructor of its own, so a test that gets an image must release it before the outcome is
// overwritten or goes away.
struct LoadOutcome {
    Status status;
    FileImage image;
    std::string err;
};

LoadOutcome Load(const std::string& path) {
    LoadOutcome outcome;
    // Capture begins just before the load and ends right after it, so err holds the text of this
    // one call.
    BeginCapture();
    outcome.status = LoadFile(ConsoleRun(), &outcome.image, path.c_str());
    outcome.err = EndCapture().err;
    return outcome;
}

// Differs from Load in the last argument alone; the two before it are spelled out only to reach
// it.
LoadOutcome LoadHolding(const std::string& path, Holding holding) {
    LoadOutcome outcome;
    BeginCapture();
    outcome.status =
        LoadFile(ConsoleRun(), &outcome.image, path.c_str(), OnFailure::Report, {}, holding);
    outcome.err = EndCapture().err;
    return outcome;
}

}  // namespace

TEST(LoadFile, LoadsTheWholeFile) {
    ScratchDir dir;
    const Bytes data = RandomBytes(100000, 3);
    WriteFileBytes(dir.Path("f"), data);
    LoadOutcome o = Load(dir.Path("f"));
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(Bytes(o.image.base, o.image.base + o.image.length), data);
    // A successful load says nothing on the error stream.
    EXPECT_EQ(o.err, "");
    ReleaseFile(&o.image);
}

TEST(LoadFile, EveryFailureIsReportedOnceAndLeavesTheImageEmpty) {
    ScratchDir dir;
    WriteFileBytes(dir.Path("empty"), {});
    mkdir(dir.Path("folder").c_str(), 0700);
    // A sparse file of 4 GiB takes no space but does not fit the format's 32-bit sizes.
    const int fd = open(dir.Path("huge").c_str(), O_CREAT | O_WRONLY, 0600);
    // 4294967296 is 2^32, one more than a 32-bit length can hold.
    ASSERT_EQ(ftruncate(fd, 4294967296LL), 0);
    close(fd);
    struct Case {
        std::string name;
        Status status;
        std::string report;
    };
    // The number after the @ tells which step gave up: the missing file and the folder stop at the
    // open, the huge file at its size, the empty one only when memory for 0 bytes is wanted.
    const Case cases[] = {
        {"missing", ENOENT,
         "ERROR(@62): Can't open the file \"" + dir.Path("missing") +
             "\" (DosRc = " + std::to_string(ENOENT) + ")"},
        {"folder", EISDIR,
         "ERROR(@62): Can't open the file \"" + dir.Path("folder") +
             "\" (DosRc = " + std::to_string(EISDIR) + ")"},
        {"empty", 87,
         "ERROR(@79): Could not allocate 0 bytes to hold the file \"" + dir.Path("empty") +
             "\" (DosRc = 87)"},
        {"huge", EFBIG,
         "ERROR(@70): Can't get file information for \"" + dir.Path("huge") +
             "\" (DosRc = " + std::to_string(EFBIG) + ")"},
    };
    for (const Case& c : cases) {
        LoadOutcome o = Load(dir.Path(c.name));
        EXPECT_EQ(o.status, c.status) << c.name;
        // The whole text is compared, so a second report, or a missing bell, would fail here.
        EXPECT_EQ(o.err, "\n" + c.report + "\a\n") << c.name;
        EXPECT_EQ(o.image.base, nullptr);
        EXPECT_EQ(o.image.length, 0u);
    }
    // Trying to load a missing file must not create it.
    EXPECT_FALSE(FileExists(dir.Path("missing")));
}

TEST(LoadFile, ShortReadAndFailedCloseGiveTheirReports) {
    ScratchDir dir;
    WriteFileText(dir.Path("f"), "twelve bytes");
    PlanHostFault(HostCall::DosRead, 1, 0);  // the file ends early without an error
    LoadOutcome o = Load(dir.Path("f"));
    // The system gave no error code (DosRc = 0), yet the status must not look like success, so it
    // is EIO.
    EXPECT_EQ(o.status, static_cast<Status>(EIO));
    EXPECT_EQ(o.err, "\nERROR(@87): Tried to read 12 bytes of \"" + dir.Path("f") +
                         "\", got 0 (DosRc = 0)\a\n");
    // Here the data is read in full, but a failed close still makes the whole load fail and leaves
    // no image.
    PlanHostFault(HostCall::DosClose, 1, EBADF);
    o = Load(dir.Path("f"));
    EXPECT_EQ(o.status, static_cast<Status>(EBADF));
    EXPECT_NE(o.err.find("ERROR(@96): Tried to close \"" + dir.Path("f") + "\", but could not!"),
              std::string::npos);
    EXPECT_EQ(o.image.base, nullptr);
    ClearHostFault();
}

TEST(LoadFile, ViewsALargeFileOnlyWhereTheCallerAllowsIt) {
    ScratchDir dir;
    // One byte below the limit: 1,048,575 bytes, where the limit is 1,048,576.
    const Bytes small = RandomBytes(kSmallestViewedFile - 1, 4);
    const Bytes large = RandomBytes(kSmallestViewedFile, 5);
    WriteFileBytes(dir.Path("small"), small);
    WriteFileBytes(dir.Path("large"), large);
    struct Case {
        const char* name;
        const Bytes& bytes;
        Holding holding;
        bool viewed;
    };
    // A view needs both a large enough file and the caller's consent; the first two rows each lack
    // one of them.
    const Case cases[] = {
        {"small", small, Holding::ViewWhenLarge, false},
        {"large", large, Holding::Copy, false},
        {"large", large, Holding::ViewWhenLarge, true},
    };
    for (const Case& c : cases) {
        // The label tells what was asked for, not what came out: the small file is traced as
        // "viewed" though it is copied.
        SCOPED_TRACE(std::string(c.name) + (c.holding == Holding::Copy ? " copied" : " viewed"));
        LoadOutcome o = LoadHolding(dir.Path(c.name), c.holding);
        ASSERT_EQ(o.status, 0u) << o.err;
        EXPECT_EQ(o.image.viewed, c.viewed);
        EXPECT_EQ(Bytes(o.image.base, o.image.base + o.image.length), c.bytes);
        // The same release call serves a copy and a view.
        ReleaseFile(&o.image);
        EXPECT_EQ(o.image.base, nullptr);
    }
}

// No address space for the view is no memory for the file; a file system that maps nothing gets
// its file read instead; a view that was had is given back when the close then fails.
TEST(LoadFile, AViewThatCannotBeHadOrKept) {
    ScratchDir dir;
    const Bytes large = RandomBytes(kSmallestViewedFile, 6);
    WriteFileBytes(dir.Path("f"), large);
    PlanHostFault(HostCall::MapFileView, 1, ENOMEM);
    LoadOutcome o = LoadHolding(dir.Path("f"), Holding::ViewWhenLarge);
    EXPECT_EQ(o.status, static_cast<Status>(ENOMEM));
    EXPECT_EQ(o.err, "\nERROR(@79): Could not allocate 1048576 bytes to hold the file \"" +
                         dir.Path("f") + "\" (DosRc = 12)\a\n");
    EXPECT_EQ(o.image.base, nullptr);
    // Running out of address space is final: no buffer is tried in place of the view.
    EXPECT_EQ(HostCallCount(HostCall::DosAllocMem), 0u);

    PlanHostFault(HostCall::MapFileView, 1, ENODEV);
    o = LoadHolding(dir.Path("f"), Holding::ViewWhenLarge);
    // ENODEV, unlike ENOMEM above, is not passed on: the load succeeds with a copy.
    ASSERT_EQ(o.status, 0u) << o.err;
    EXPECT_FALSE(o.image.viewed);
    EXPECT_EQ(Bytes(o.image.base, o.image.base + o.image.length), large);
    ReleaseFile(&o.image);

    // More failed closes than a process has room for views: each gave its view back.
    for (int i = 0; i < 20; i++) {
        // Planned anew in each round, so that the close fails after the view was made.
        PlanHostFault(HostCall::DosClose, 1, EBADF);
        o = LoadHolding(dir.Path("f"), Holding::ViewWhenLarge);
        EXPECT_EQ(o.status, static_cast<Status>(EBADF));
        EXPECT_EQ(o.image.base, nullptr);
    }
    ClearHostFault();
    o = LoadHolding(dir.Path("f"), Holding::ViewWhenLarge);
    // Would fail if the 20 rounds above had used up the places for views.
    EXPECT_TRUE(o.image.viewed);
    ReleaseFile(&o.image);
}
