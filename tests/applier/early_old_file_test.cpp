// OLD read on a second thread: the run says exactly what it says without the thread, whatever
// fails, and an early read is only used for the file it read.
#include "applier/early_old_file.h"

#include <gtest/gtest.h>

#include <string>

#include "applier/applier_run.h"
#include "applier/check_old_file.h"
#include "applier/load_build_file.h"
#include "support/build_file_bytes.h"

namespace {

// NEW is OLD without its first 50000 bytes, followed by 500 new ones: 150000 + 500 = 150500 bytes.
// dir is declared first because members are initialised in order and the three paths are built
// from it.
struct Scene {
    ScratchDir dir;
    Bytes oldBytes = RandomBytes(200000, 71);
    Bytes newBytes;
    std::string build = dir.Path("b.bld");
    std::string old = dir.Path("old");
    std::string target = dir.Path("new");
    Scene() {
        const Bytes literal = RandomBytes(500, 72);
        newBytes = Join({Bytes(oldBytes.begin() + 50000, oldBytes.end()), literal});
        // The MATCH starts at 50000 and takes 150000 bytes, so it ends exactly at the end of OLD
        // (200000).
        const Bytes commands =
            Join({MatchCommand(50000, 150000), DataCommand(literal), Raw({kEndCode})});
        const Bytes stream = CommandStream(ImagesOf(oldBytes, newBytes), "old", commands);
        WriteFileBytes(build, BuildFileBytes(stream, true));
        WriteFileBytes(old, oldBytes);
    }
};

// The build file and OLD are passed apart from the scene because some cases name other files. The
// flag is global: it must be set before the run, and is put back to true for the tests that
// follow.
RunOutcome ApplyWithThreads(bool threads, const Scene& s, const std::string& build,
                            const std::string& old) {
    ApplierUsesThreads = threads;
    RunOutcome run = ApplyInProcess(build, old.c_str(), s.target.c_str());
    ApplierUsesThreads = true;
    return run;
}

TEST(EarlyOldFile, ARunSaysTheSameWithAndWithoutTheThread) {
    struct Case {
        const char* what;
        bool missingOld;
        bool wrongOld;
        bool notABuildFile;
        Status status;
    };
    const Case cases[] = {
        {"success", false, false, false, 0},
        {"OLD missing", true, false, false, 2},
        {"OLD not the BEFORE image", false, true, false, kOldMatchesNeitherImage},
        {"not a build file", false, false, true, kNotABuildFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Scene s;
        std::string old = c.missingOld ? s.dir.Path("absent") : s.old;
        // 1000 bytes can be neither BEFORE (200000 bytes) nor AFTER (150500). The file is replaced
        // before both runs, so they meet the same OLD.
        if (c.wrongOld)
            WriteFileBytes(s.old, RandomBytes(1000, 73));
        std::string build = s.build;
        if (c.notABuildFile) {
            build = s.dir.Path("plain");
            WriteFileBytes(build, RandomBytes(100, 74));
        }
        const RunOutcome alone = ApplyWithThreads(false, s, build, old);
        const RunOutcome early = ApplyWithThreads(true, s, build, old);
        // The run without the thread is held to the table and the other run to the first, so a
        // status that is wrong in both still fails.
        EXPECT_EQ(alone.status, c.status) << alone.err;
        EXPECT_EQ(early.status, alone.status);
        EXPECT_EQ(early.out, alone.out);
        EXPECT_EQ(early.err, alone.err);
        // Both runs write the same target, so what is read here is the result of the second,
        // threaded run.
        if (c.status == 0)
            EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
    }
}

TEST(EarlyOldFile, AnEarlyReadServesOnlyTheFileItRead) {
    const Scene s;
    const std::string other = s.dir.Path("other");
    WriteFileBytes(other, RandomBytes(10, 75));
    EarlyOldFile early;
    StartEarlyOldFile(&early, s.old.c_str());
    FileImage image = {nullptr, 0};
    // A refused take must leave image untouched, and the same EarlyOldFile can be started again
    // afterwards.
    EXPECT_FALSE(TakeEarlyOldFile(&early, other.c_str(), &image));
    EXPECT_EQ(image.base, nullptr);
    StartEarlyOldFile(&early, s.old.c_str());
    ASSERT_TRUE(TakeEarlyOldFile(&early, s.old.c_str(), &image));
    EXPECT_EQ(Bytes(image.base, image.base + image.length), s.oldBytes);
    // After a successful take the bytes are the caller's to free.
    FreeFile(&image);
    StartEarlyOldFile(&early, s.dir.Path("absent").c_str());
    // The name matches this time, but the read itself failed, so there is nothing to hand over.
    EXPECT_FALSE(TakeEarlyOldFile(&early, s.dir.Path("absent").c_str(), &image));
    DropEarlyOldFile(&early);
}

}  // namespace
