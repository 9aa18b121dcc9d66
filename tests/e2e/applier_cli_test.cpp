// deltaply as a user runs it, on build files that deltagen made: parameters, the default names,
// the environment, both streams and the 8-bit exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/test_support.h"

namespace {

ProgramResult Deltaply(const std::string& workDir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return RunProgram(DELTAPLY_PATH, args, workDir, env, {"DELTAPLY"});
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The maker's side: OLD and NEW of a program, the build file made with relative names, so that
// the stored name is "app.bin". The user's side: the old version under that name.
struct Update {
    ScratchDir maker;
    ScratchDir user;
    Bytes oldBytes = RandomBytes(40'000, 41);
    Bytes newBytes;
    Update() {
        newBytes = oldBytes;
        newBytes.insert(newBytes.begin() + 20'000, 300, 'N');
        WriteFileBytes(maker.Path("old.bin"), oldBytes);
        WriteFileBytes(maker.Path("app.bin"), newBytes);
        const ProgramResult made = RunProgram(DELTAGEN_PATH, {"old.bin", "app.bin", "b.bld"},
                                              maker.path, {}, {"DELTAGEN"});
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        WriteFileBytes(user.Path("b.bld"), ReadFileBytes(maker.Path("b.bld")));
        WriteFileBytes(user.Path("app.bin"), oldBytes);
    }
};

TEST(DeltaplyCli, AWrongNumberOfParametersEndsWith10685AndTouchesNothing) {
    ScratchDir dir;
    WriteFileText(dir.Path("a"), "a");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a", "a"}, {"a", "a", "a", "a"}}) {
        const ProgramResult r = Deltaply(dir.path, args);
        EXPECT_EQ(r.exitStatus, 10685 & 0xFF);
        EXPECT_EQ(r.out.substr(0, 2), "[]");
        EXPECT_EQ(
            r.err.rfind("\nERROR(@670): Invalid number of parameters, expected either 1 or 3", 0),
            0u);
        EXPECT_EQ(Names(dir.path), std::set<std::string>{"a"});
    }
}

TEST(DeltaplyCli, WithOneParameterTheStoredNameIsOldAndTarget) {
    Update u;
    const ProgramResult r = Deltaply(u.user.path, {"b.bld"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(u.user.Path("app.bin")), u.newBytes);
    EXPECT_NE(r.out.find("Loading the OLD file \"app.bin\" (40,000 bytes).\n"), std::string::npos);
    EXPECT_NE(r.out.find("Created \"app.bin\" (40300 bytes long with CRC 0x"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Names(u.user.path), (std::set<std::string>{"app.bin", "b.bld"}));

    // Run again: the file is already up to date, which is a success that changes nothing.
    struct stat before;
    stat(u.user.Path("app.bin").c_str(), &before);
    const ProgramResult again = Deltaply(u.user.path, {"b.bld"});
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(
        again.err.rfind("\nWARNING: This file is already up to date (patching not required)\n", 0),
        0u);
    struct stat after;
    stat(u.user.Path("app.bin").c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A build file may name any file, but with one argument it only updates one within the current
// folder: an absolute name or one that climbs out is refused before anything is read, and the
// same build file still updates that file when the command line names it.
TEST(DeltaplyCli, WithOneParameterAStoredNameOutsideTheFolderIsRefused) {
    Update u;
    const std::string absolute = std::filesystem::absolute(u.user.Path("app.bin")).string();
    const std::string user = std::filesystem::path(u.user.path).filename().string();
    struct Case {
        std::string storedName;
        bool refused;
    };
    const Case cases[] = {
        {absolute, true},
        {"../" + user + "/app.bin", true},
        {"sub/../../" + user + "/app.bin", true},
        {"sub/app.bin", false},
    };
    ASSERT_EQ(mkdir(u.user.Path("sub").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedName);
        // deltagen stores NEW's name as typed; run from the user's folder, it names the file that
        // holds OLD there.
        const std::string& newName = c.storedName;
        const std::string file = newName[0] == '/' ? newName : u.user.Path(newName);
        WriteFileBytes(file, u.newBytes);
        const ProgramResult made =
            RunProgram(DELTAGEN_PATH, {u.maker.Path("old.bin"), newName, "named.bld"}, u.user.path,
                       {}, {"DELTAGEN"});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        WriteFileBytes(file, u.oldBytes);
        const ProgramResult r = Deltaply(u.user.path, {"named.bld"});
        if (!c.refused) {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(ReadFileBytes(u.user.Path("sub/app.bin")), u.newBytes);
            continue;
        }
        EXPECT_EQ(r.exitStatus, 10246 & 0xFF);
        EXPECT_EQ(r.err, "\nERROR(@245): The build file names \"" + c.storedName +
                             "\", which is absolute or has a \"..\" part; give the OLD and NEW "
                             "file names to update it\a\n");
        EXPECT_EQ(r.out.find("Loading the OLD file"), std::string::npos);
        EXPECT_EQ(ReadFileBytes(u.user.Path("app.bin")), u.oldBytes);
        const ProgramResult named = Deltaply(u.user.path, {"named.bld", "app.bin", "app.bin"});
        EXPECT_EQ(named.exitStatus, 0) << named.err;
        EXPECT_EQ(ReadFileBytes(u.user.Path("app.bin")), u.newBytes);
    }
}

// OLD is already the new version, but the user named another file for the result: a success must
// still leave that file the new version, not missing or stale. The same file under another name is
// left alone, as OLD is.
TEST(DeltaplyCli, AnOldAlreadyNewIsCopiedToANamedResult) {
    Update u;
    WriteFileBytes(u.user.Path("current"), u.newBytes);
    WriteFileText(u.user.Path("stale"), "last week's result");
    ASSERT_EQ(link(u.user.Path("current").c_str(), u.user.Path("same").c_str()), 0);
    for (const std::string result : {"stale", "fresh"}) {
        const ProgramResult r = Deltaply(u.user.path, {"b.bld", "current", result});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err.rfind("\nWARNING: This file is already up to date", 0), 0u) << r.err;
        EXPECT_NE(r.out.find("Created \"" + result + "\" (40300 bytes long with CRC 0x"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(ReadFileBytes(u.user.Path(result)), u.newBytes) << result;
    }
    // The copy's command is not the build file's, so DEBUG lists nothing.
    const ProgramResult listed =
        Deltaply(u.user.path, {"b.bld", "current", "fresh"}, {"DELTAPLY="});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_EQ(listed.out.find("DEBUG: Found Code"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Created \"fresh\""), std::string::npos) << listed.out;
    struct stat before;
    ASSERT_EQ(stat(u.user.Path("current").c_str(), &before), 0);
    const ProgramResult same = Deltaply(u.user.path, {"b.bld", "current", "same"});
    EXPECT_EQ(same.exitStatus, 0);
    EXPECT_EQ(same.out.find("Created"), std::string::npos) << same.out;
    struct stat after;
    ASSERT_EQ(stat(u.user.Path("same").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Names(u.user.path),
              (std::set<std::string>{"app.bin", "b.bld", "current", "fresh", "same", "stale"}));
}

// Messages that cannot be written are lost, and nothing else: with standard output closed the
// temporary file would otherwise take its number and the DEBUG lines, and a reader that has gone
// would otherwise kill the run. Thousands of commands make the listing outgrow the stream buffer
// while the temporary file is open.
TEST(DeltaplyCli, MessagesThatCannotBeWrittenNeverReachTheResult) {
    ScratchDir dir;
    const Bytes oldBytes = RandomBytes(200'000, 43);
    Bytes newBytes = oldBytes;
    for (size_t at = 17; at < newBytes.size(); at += 67)
        newBytes[at] ^= 0xFF;
    WriteFileBytes(dir.Path("old"), oldBytes);
    WriteFileBytes(dir.Path("new"), newBytes);
    const Bytes reference = [&] {
        const ProgramResult made =
            RunProgram(DELTAGEN_PATH, {"old", "new", "b.bld"}, dir.path, {}, {"DELTAGEN"});
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        return ReadFileBytes(dir.Path("b.bld"));
    }();
    for (StandardOutput output : {StandardOutput::Closed, StandardOutput::BrokenPipe}) {
        SCOPED_TRACE(output == StandardOutput::Closed ? "closed" : "broken pipe");
        const ProgramResult made = RunProgram(DELTAGEN_PATH, {"old", "new", "again.bld"}, dir.path,
                                              {"DELTAGEN=1"}, {}, output);
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        EXPECT_EQ(ReadFileBytes(dir.Path("again.bld")), reference);
        WriteFileBytes(dir.Path("target"), oldBytes);
        const ProgramResult applied = RunProgram(DELTAPLY_PATH, {"b.bld", "target", "target"},
                                                 dir.path, {"DELTAPLY=1"}, {}, output);
        EXPECT_EQ(applied.exitStatus, 0) << applied.err;
        EXPECT_EQ(applied.err, "");
        EXPECT_EQ(ReadFileBytes(dir.Path("target")), newBytes);
        EXPECT_EQ(Names(dir.path),
                  (std::set<std::string>{"old", "new", "b.bld", "again.bld", "target"}));
    }
}

TEST(DeltaplyCli, TheSameNameTwiceUpdatesInPlace) {
    Update u;
    WriteFileBytes(u.user.Path("mine"), u.oldBytes);
    const ProgramResult r = Deltaply(u.user.path, {"b.bld", "mine", "mine"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(u.user.Path("mine")), u.newBytes);
    EXPECT_EQ(ReadFileBytes(u.user.Path("app.bin")), u.oldBytes);
}

TEST(DeltaplyCli, TheEnvironmentVariableEvenEmptyShowsEveryCode) {
    Update u;
    const ProgramResult r = Deltaply(u.user.path, {"b.bld"}, {"DELTAPLY="});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const size_t first = r.out.find("DEBUG: Found Code 0x");
    const size_t end = r.out.find("DEBUG: Found Code 0x03\nCreated \"app.bin\"");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    EXPECT_LT(first, end);
    const ProgramResult quiet = Deltaply(u.user.path, {"b.bld", "app.bin", "copy"});
    EXPECT_EQ(quiet.out.find("DEBUG"), std::string::npos);
}

TEST(DeltaplyCli, FailuresEndWithTheLowByteOfTheirStatus) {
    Update u;
    const Bytes build = ReadFileBytes(u.user.Path("b.bld"));
    WriteFileBytes(u.user.Path("cut.bld"), Bytes(build.begin(), build.begin() + 30));
    WriteFileText(u.user.Path("other"), "not the old file");
    struct Case {
        std::vector<std::string> args;
        int status;
        int report;
    };
    for (const Case& c : {Case{{"cut.bld"}, 10062 & 0xFF, 61}, Case{{"missing.bld"}, 2, 62},
                          Case{{"b.bld", "other", "other"}, 10277 & 0xFF, 276}}) {
        const ProgramResult r = Deltaply(u.user.path, c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.args[0];
        EXPECT_NE(r.err.find("ERROR(@" + std::to_string(c.report) + "): "), std::string::npos);
    }
    EXPECT_EQ(ReadFileBytes(u.user.Path("app.bin")), u.oldBytes);
    EXPECT_EQ(ToText(ReadFileBytes(u.user.Path("other"))), "not the old file");
    EXPECT_EQ(Names(u.user.path), (std::set<std::string>{"app.bin", "b.bld", "cut.bld", "other"}));
}

// The result takes the place of a file, never of a device or a FIFO, nor of a link to one or to
// the name of an open file: they stay as they were and the verified result is removed with the
// run's other traces.
TEST(DeltaplyCli, ASpecialFileIsNeverReplaced) {
    Update u;
    ASSERT_EQ(mkfifo(u.user.Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", u.user.Path("tofifo").c_str()), 0);
    // The name of this run's standard output, a regular file here, as /dev/stdout is a link to.
    ASSERT_EQ(symlink("/proc/self/fd/1", u.user.Path("stdout").c_str()), 0);
    ASSERT_EQ(symlink("stdout", u.user.Path("tostdout").c_str()), 0);
    std::vector<std::string> targets = {"fifo", "tofifo", "stdout", "tostdout"};
    // A copy of the null device, where the host lets us make one.
    if (mknod(u.user.Path("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        targets.push_back("null");
    for (const std::string& target : targets) {
        struct stat before;
        ASSERT_EQ(lstat(u.user.Path(target).c_str(), &before), 0);
        const ProgramResult r = Deltaply(u.user.path, {"b.bld", "app.bin", target});
        EXPECT_EQ(r.exitStatus, EINVAL) << target;
        const std::string temp = target + ".(T)";
        EXPECT_EQ(r.err, "\nERROR(@632): Could not rename the temporary file \"" + temp +
                             "\" to \"" + target + "\" (DosRc = 22)\a\n");
        struct stat after;
        ASSERT_EQ(lstat(u.user.Path(target).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << target;
        EXPECT_EQ(after.st_mode, before.st_mode) << target;
        EXPECT_FALSE(FileExists(u.user.Path(temp)));
    }
    EXPECT_EQ(ReadFileBytes(u.user.Path("app.bin")), u.oldBytes);
}

}  // namespace
