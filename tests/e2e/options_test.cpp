// The programs' options as a user gives them: help and version, quiet runs, unknown options and
// "--", deltaply's listing and its check that writes nothing, the progress bar's characters by
// locale, and a build file that a file-size limit cuts short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/build_format.h"
#include "support/build_file_bytes.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// `env` holds settings for this run alone, such as "LC_ALL=C" in the locale cases; most callers
// leave it empty.
ProgramResult Deltagen(const std::string& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return RunProgram(DELTAGEN_PATH, args, dir, env, {"DELTAGEN"});
}

ProgramResult Deltaply(const std::string& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return RunProgram(DELTAPLY_PATH, args, dir, env, {"DELTAPLY"});
}

// The path decides which wrapper runs: what is not equal to DELTAGEN_PATH goes to deltaply. A case
// table must therefore name its program with DELTAGEN_PATH or DELTAPLY_PATH.
ProgramResult RunTool(const std::string& program, const std::string& dir,
                      const std::vector<std::string>& args) {
    return program == DELTAGEN_PATH ? Deltagen(dir, args) : Deltaply(dir, args);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each file's name, length, modification time and inode: what a run that writes nothing keeps.
using FolderState = std::map<std::string, std::tuple<off_t, long long, ino_t>>;

// Two states are compared with ==, so a file added, removed or renamed changes the result through
// the map's keys, and one rewritten or replaced does so through its values. The walk doesn't go
// down into subfolders, whose contents would go unnoticed.
FolderState StateOf(const std::string& folder) {
    FolderState state;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat info;
        // A function that returns a value can't use ASSERT_EQ, so a failed lstat is reported and
        // the walk goes on. lstat describes a symbolic link itself, not the file it points to.
        EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
        // Seconds and nanoseconds become one count, so 1 s and 5 ns give 1,000,000,005. A file
        // rewritten with the same length still differs by its time, and one put in place by a
        // rename differs by its inode.
        state[entry.path().filename().string()] = {
            info.st_size, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
            info.st_ino};
    }
    return state;
}

// Goes through StateOf and drops the values, for tests that ask which files are left and not
// whether they were touched. A temporary file left behind shows up as an extra name.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& [name, ignored] : StateOf(folder))
        names.insert(name);
    return names;
}

// Copies names and contents of a flat folder; `to` must exist already. The copies are new files
// with their own inodes, so a FolderState of the copy can't be compared with one of the original.
void CopyFolder(const std::string& from, const std::string& to) {
    for (const auto& entry : std::filesystem::directory_iterator(from))
        WriteFileBytes(to + "/" + entry.path().filename().string(),
                       ReadFileBytes(entry.path().string()));
}

// A count as the programs print it: 1,234,567.
std::string Grouped(uint64_t value) {
    // Commas go in from the right, and `at` stays a valid position because each one is inserted at
    // or before the next place to look. For 1234567, `at` is 7 and gives 1234,567, then 4 and
    // gives 1,234,567, then 1 and stops. The test is > 3 and not >= 3, so 100000 becomes 100,000
    // without a comma in front.
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

// zlib's CRC-32 as ten characters, filled up with zeros and in capitals, as the listing prints it.
// The ten and the closing null fit in the 16 bytes of `text`.
std::string Crc32Hex(const Bytes& bytes) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", crc32(0, bytes.data(), bytes.size()));
    return text;
}

// The build file with the AFTER CRC-32 of its image record changed; its commands must be stored
// plain.
Bytes WithWrongAfterCrc(Bytes build) {
    // `build` is taken by value, so the caller's copy keeps its right CRC and can still serve for
    // the good cases.
    BuildFileHeader header;
    DecodeHeader(build.data(), &header);
    // An uncompressed length of 0 marks commands stored plain. In a compressed file the bytes
    // behind the header would be part of a compressed stream, and decoding an image record there
    // would give nonsense.
    EXPECT_EQ(header.uncompressedLength, 0u) << "the commands are compressed";
    ImageRecord image;
    DecodeImageRecord(build.data() + kHeaderSize, &image);
    // XOR with a value other than 0 changes the CRC whatever it was, so the result can't match by
    // chance. The rest of the record goes back as it was read.
    image.afterCrc ^= 0x55;
    EncodeImageRecord(image, build.data() + kHeaderSize);
    return build;
}

// OLD and NEW: NEW is OLD with 10,000 bytes in its middle replaced by 1,000 others, so that the
// build file holds MATCH 50,000 from 0, DATA 1,000, MATCH 40,000 from 60,000. `inserted` are
// random (the commands stay plain) or text (they are compressed).
constexpr size_t kInserted = 1000;

// Gives the same bytes at each call with the same `text`, since the random ones come from a fixed
// seed. The listing test relies on this: it calls again to work out the length of the DATA command
// that Pair caused.
Bytes InsertedBytes(bool text) {
    if (!text)
        return RandomBytes(kInserted, 12);
    // The phrase is 40 characters long, so 25 rounds give exactly 1,000. The cut at the end keeps
    // the length right for a phrase that doesn't divide it.
    std::string lines;
    while (lines.size() < kInserted)
        lines += "the same line of text, again and again. ";
    return ToBytes(lines.substr(0, kInserted));
}

// Creating a Pair writes only "old" and "new"; `build` stays empty until Make has run. Tests that
// use `build`, or MakeRefusedFiles, must call Make first. Each Pair has a folder of its own, so
// tests don't see each other's files.
struct Pair {
    ScratchDir dir;
    Bytes oldBytes = RandomBytes(100'000, 11);
    Bytes newBytes;
    Bytes build;  // made in `dir` as "b.bld" by deltagen old new b.bld
    explicit Pair(bool textInserted = false) {
        const Bytes inserted = InsertedBytes(textInserted);
        // NEW is OLD's bytes 0 to 49,999, the 1,000 inserted ones, then OLD from 60,000 on. That
        // is 50,000 + 1,000 + 40,000 = 91,000 bytes, and OLD's byte 60,000 lands at 51,000.
        newBytes.assign(oldBytes.begin(), oldBytes.begin() + 50'000);
        newBytes.insert(newBytes.end(), inserted.begin(), inserted.end());
        newBytes.insert(newBytes.end(), oldBytes.begin() + 60'000, oldBytes.end());
        WriteFileBytes(dir.Path("old"), oldBytes);
        WriteFileBytes(dir.Path("new"), newBytes);
    }
    // A void method and not part of the constructor, because ASSERT_EQ leaves its function with a
    // plain return. That return ends Make alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test too. It also lets a test change "new", such as its
    // date, before the build file is made.
    void Make() {
        const ProgramResult made = Deltagen(dir.path, {"old", "new", "b.bld"});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
        build = ReadFileBytes(dir.Path("b.bld"));
    }
};

// ---------------------------------------------------------------------------------------------

TEST(Options, HelpAndVersionPrintToStandardOutputAlone) {
    // Make isn't called: the folder holds only "old" and "new", so a build file written by one of
    // the runs would change the folder's state.
    Pair p;
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string outStart;  // the whole output for a version
        bool whole;
    };
    const std::string genUsage = "Usage: deltagen [OPTION]... OLD NEW BUILD\n";
    const std::string plyUsage = "Usage: deltaply [OPTION]... BUILD [OLD NEW]\n";
    const std::string genVersion =
        "deltagen 1.2.0 (build files of format level 2, or 3 when asked, maker version 96.280)\n";
    const std::string plyVersion = "deltaply 1.2.0 (reads build files of format levels 2 and 3)\n";
    // The cases put the option alone, behind a full set of operands, joined to another letter as
    // in -qV, and behind a build file that doesn't exist. In the last two kinds the other work
    // must not start: made.bld isn't written and missing.bld isn't reported.
    const Case cases[] = {
        {DELTAGEN_PATH, {"-h"}, genUsage, false},
        {DELTAGEN_PATH, {"--help"}, genUsage, false},
        {DELTAGEN_PATH, {"old", "new", "made.bld", "--help"}, genUsage, false},
        {DELTAGEN_PATH, {"-V"}, genVersion, true},
        {DELTAGEN_PATH, {"--version"}, genVersion, true},
        {DELTAGEN_PATH, {"-qV"}, genVersion, true},
        {DELTAPLY_PATH, {"-h"}, plyUsage, false},
        {DELTAPLY_PATH, {"--help"}, plyUsage, false},
        {DELTAPLY_PATH, {"-l", "missing.bld", "-h"}, plyUsage, false},
        {DELTAPLY_PATH, {"-V"}, plyVersion, true},
        {DELTAPLY_PATH, {"--version"}, plyVersion, true},
    };
    const FolderState before = StateOf(p.dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args[0]);
        const ProgramResult r = RunTool(c.program, p.dir.path, c.args);
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_EQ(r.err, "");
        if (c.whole) {
            EXPECT_EQ(r.out, c.outStart);
        } else {
            // rfind with position 0 can match only at the start, so 0 means "begins with" and a
            // miss gives npos. The tests below use the same idiom on error reports.
            EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << r.out;
            for (const char* option : {"-q, --quiet", "-h, --help", "-V, --version", "--  "})
                EXPECT_TRUE(Contains(r.out, option)) << option;
            EXPECT_FALSE(Contains(r.out, "[]---")) << "a banner in the help";
        }
    }
    EXPECT_EQ(StateOf(p.dir.path), before);
}

// An unknown option, an option where it does not belong or a name that looks like one is the
// usage error of a wrong number of operands, word for word, and touches nothing.
TEST(Options, UnknownOptionsGiveTheUsageReport) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    struct Case {
        std::string program;
        std::vector<std::string> args;
    };
    // Besides options neither program knows, the cases cover a value given to an option that takes
    // none, deltagen given deltaply's -l, -v without -l, -l together with -c, and too many
    // operands for --list and --check. Where --help or -V stands before a bad option, the bad
    // option wins.
    const Case cases[] = {
        {DELTAGEN_PATH, {"--bogus", "old", "new", "x.bld"}},
        {DELTAGEN_PATH, {"-x", "old", "new", "x.bld"}},
        {DELTAGEN_PATH, {"old", "new", "x.bld", "--bogus"}},
        {DELTAGEN_PATH, {"--help", "--bogus"}},
        {DELTAGEN_PATH, {"--quiet=yes", "old", "new", "x.bld"}},
        {DELTAGEN_PATH, {"old", "new", "-odd.bld"}},
        {DELTAGEN_PATH, {"-l", "old", "new", "x.bld"}},
        {DELTAPLY_PATH, {"--bogus", "b.bld"}},
        {DELTAPLY_PATH, {"-x", "b.bld"}},
        {DELTAPLY_PATH, {"-lx", "b.bld"}},
        {DELTAPLY_PATH, {"-V", "--bogus"}},
        {DELTAPLY_PATH, {"-odd.bld", "old", "x"}},
        {DELTAPLY_PATH, {"-v", "b.bld"}},
        {DELTAPLY_PATH, {"-l", "-c", "b.bld"}},
        {DELTAPLY_PATH, {"--list", "b.bld", "old"}},
        {DELTAPLY_PATH, {"--check", "b.bld", "old", "x"}},
    };
    // The usage report as a wrong number of operands gives it.
    const ProgramResult genUsage = Deltagen(p.dir.path, {"old", "new"});
    // These two runs are the yardstick: each case below must match the status, output and error
    // text of its program's run in full. What they begin with is checked first, so that a broken
    // yardstick doesn't pass for a match.
    const ProgramResult plyUsage = Deltaply(p.dir.path, {"b.bld", "old"});
    // An exit status keeps only the low eight bits of the program's code: 10818 is 42 * 256 + 66,
    // so the shell sees 66. The masks on the other codes in this file do the same.
    ASSERT_EQ(genUsage.exitStatus, 10818 & 0xFF);
    ASSERT_EQ(genUsage.err.rfind("\nERROR(@802): Incorrect number of parameters, expected 3", 0),
              0u);
    ASSERT_EQ(plyUsage.exitStatus, 10685 & 0xFF);
    ASSERT_EQ(plyUsage.err.rfind(
                  "\nERROR(@670): Invalid number of parameters, expected either 1 or 3", 0),
              0u);
    const FolderState before = StateOf(p.dir.path);
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args)
            line += " " + arg;
        SCOPED_TRACE(std::filesystem::path(c.program).filename().string() + line);
        // A reference, so nothing is copied; both results outlive the loop.
        const ProgramResult& usage = c.program == DELTAGEN_PATH ? genUsage : plyUsage;
        const ProgramResult r = RunTool(c.program, p.dir.path, c.args);
        EXPECT_EQ(r.exitStatus, usage.exitStatus);
        EXPECT_EQ(r.out, usage.out);
        EXPECT_EQ(r.err, usage.err);
        EXPECT_EQ(StateOf(p.dir.path), before);
    }
}

TEST(Options, DoubleDashEndsTheOptions) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    // The same name without "--" is one of the usage errors in the test above.
    const ProgramResult made = Deltagen(p.dir.path, {"--", "old", "new", "-odd.bld"});
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    // The output's own name leaves no trace in the build file: "-odd.bld" has the same bytes as
    // "b.bld".
    EXPECT_EQ(ReadFileBytes(p.dir.Path("-odd.bld")), p.build);
    // Options may still come before the "--".
    const ProgramResult applied = Deltaply(p.dir.path, {"-q", "--", "-odd.bld", "old", "-res"});
    EXPECT_EQ(applied.exitStatus, 0) << applied.err;
    EXPECT_EQ(applied.out, "");
    EXPECT_EQ(ReadFileBytes(p.dir.Path("-res")), p.newBytes);
    // With one operand, the stored name is OLD and target.
    WriteFileBytes(p.dir.Path("new"), p.oldBytes);
    // "new" was given OLD's contents just above, since this form reads the stored name as OLD and
    // then replaces it. Without that step the file would already be up to date and nothing would
    // be applied.
    const ProgramResult stored = Deltaply(p.dir.path, {"--", "-odd.bld"});
    EXPECT_EQ(stored.exitStatus, 0) << stored.err;
    EXPECT_EQ(ReadFileBytes(p.dir.Path("new")), p.newBytes);
    // The full set of names also shows that no temporary file is left after two applied runs, one
    // of them in place.
    EXPECT_EQ(Names(p.dir.path),
              (std::set<std::string>{"-odd.bld", "-res", "b.bld", "new", "old"}));
}

TEST(Options, QuietRunsPrintNothingAndMakeTheSameFiles) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "old", "new", "q.bld"},
          {"old", "new", "q.bld", "--quiet"}}) {
        SCOPED_TRACE(args[0]);
        // Without the removal, the second round could pass on the file the first one made.
        std::filesystem::remove(p.dir.Path("q.bld"));
        const ProgramResult r = Deltagen(p.dir.path, args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFileBytes(p.dir.Path("q.bld")), p.build);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "b.bld", "old", "res"},
          {"b.bld", "old", "res", "--quiet"},
          {"-q", "--check", "b.bld", "old"}}) {
        SCOPED_TRACE(args[0]);
        // The first two rounds leave "res" behind, and the --check round must find it absent to
        // show that it wrote nothing.
        std::filesystem::remove(p.dir.Path("res"));
        const ProgramResult r = Deltaply(p.dir.path, args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // Only the --check round ends in "old"; the others end in "res" and "--quiet". A new round
        // must keep to this, or it will be judged by the wrong branch.
        if (args.back() == "old") {
            EXPECT_FALSE(FileExists(p.dir.Path("res")));
        } else {
            EXPECT_EQ(ReadFileBytes(p.dir.Path("res")), p.newBytes);
        }
    }
}

// --best writes a build file that deltaply applies, never larger than the default's, says what it
// kept, and goes down a pipe as the default does.
TEST(Options, BestMakesABuildFileNoLargerThatDeltaplyApplies) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    const ProgramResult made = Deltagen(p.dir.path, {"--best", "old", "new", "best.bld"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_NE(made.out.find("Pass 2 - Weighing other parses"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("bytes smaller than without --best.\n"), std::string::npos) << made.out;
    const Bytes best = ReadFileBytes(p.dir.Path("best.bld"));
    // Equal sizes are allowed: --best must not lose to the default but needn't gain on an input
    // this simple.
    EXPECT_LE(best.size(), p.build.size());
    const ProgramResult applied = Deltaply(p.dir.path, {"-q", "best.bld", "old", "res"});
    EXPECT_EQ(applied.exitStatus, 0) << applied.err;
    EXPECT_EQ(ReadFileBytes(p.dir.Path("res")), p.newBytes);
    const ProgramResult piped = Deltagen(p.dir.path, {"-q", "--best", "old", "new", "-"});
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    // With "-" the build file itself is the standard output, so a single stray line there would
    // break the match. It also shows that two --best runs on the same input give the same bytes.
    EXPECT_TRUE(ToBytes(piped.out) == best);
}

// -q leaves out the banner and the lines, never an error or a warning: standard error and the
// status are those of the run without it.
TEST(Options, QuietRunsReportEveryErrorAndWarning) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    // Clearing the first byte makes deltaply take the file for one that deltagen didn't finish;
    // the rest stays valid.
    Bytes incomplete = p.build;
    incomplete[0] = 0;
    WriteFileBytes(p.dir.Path("inc.bld"), incomplete);
    WriteFileText(p.dir.Path("other"), "not the old file");
    WriteFileBytes(p.dir.Path("current"), p.newBytes);
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string errStart;
    };
    // The last case ends with status 0 and yet writes to standard error: "current" already holds
    // NEW, so the run only warns. It shows that -q keeps warnings as well as errors.
    const Case cases[] = {
        {DELTAGEN_PATH,
         {"missing", "new", "x.bld"},
         2,
         "\nERROR(@62): Can't open the file \"missing\" (DosRc = 2)\a\n"},
        {DELTAGEN_PATH, {"old", "missing", "x.bld"}, 2, "\nERROR(@62): "},
        {DELTAPLY_PATH, {"b.bld", "missing", "x"}, 2, "\nERROR(@62): "},
        {DELTAPLY_PATH, {"b.bld", "other", "x"}, 10277 & 0xFF, "\nERROR(@276): "},
        {DELTAPLY_PATH, {"inc.bld", "old", "x"}, 10181 & 0xFF, "\nERROR(@180): "},
        {DELTAPLY_PATH, {"-c", "b.bld", "other"}, 10277 & 0xFF, "\nERROR(@276): "},
        {DELTAPLY_PATH,
         {"b.bld", "current", "current"},
         0,
         "\nWARNING: This file is already up to date (patching not required)\n"},
    };
    const FolderState before = StateOf(p.dir.path);
    for (const Case& c : cases) {
        // Reads the second argument of each case, so a case needs at least two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // Both runs use the same folder. That works because none of these cases may change it,
        // which the comparison with `before` checks after the pair of them.
        const ProgramResult loud = RunTool(c.program, p.dir.path, c.args);
        std::vector<std::string> quietArgs = {"-q"};
        quietArgs.insert(quietArgs.end(), c.args.begin(), c.args.end());
        const ProgramResult quiet = RunTool(c.program, p.dir.path, quietArgs);
        EXPECT_EQ(loud.exitStatus, c.status);
        EXPECT_EQ(loud.err.rfind(c.errStart, 0), 0u) << loud.err;
        // Makes sure there was something for -q to leave out; otherwise an empty quiet output
        // would prove nothing.
        EXPECT_FALSE(loud.out.empty());
        EXPECT_EQ(quiet.exitStatus, loud.exitStatus);
        EXPECT_EQ(quiet.err, loud.err);
        EXPECT_EQ(quiet.out, "");
        EXPECT_EQ(StateOf(p.dir.path), before);
    }
}

// ---------------------------------------------------------------------------------------------

// The listing in a folder that holds only the build file, with NEW's date set by touch.
TEST(Listing, ShowsTheHeaderImagesAndCommandsWithoutOld) {
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "compressed commands" : "plain commands");
        Pair p(text);
        // The date must be set before Make, because deltagen stores NEW's date in the build file.
        // Touching the file later would not change what the listing shows.
        const ProgramResult touched =
            RunProgram("/usr/bin/touch", {"-d", "2021-05-06 07:08:10", "new"}, p.dir.path);
        ASSERT_EQ(touched.exitStatus, 0) << touched.err;
        ASSERT_NO_FATAL_FAILURE(p.Make());
        // A second folder with the build file alone, so the listing can't take lengths, CRCs or
        // the date from OLD or NEW.
        ScratchDir alone;
        WriteFileBytes(alone.Path("b.bld"), p.build);

        const Bytes inserted = InsertedBytes(text);
        // The length of everything behind the header if it were stored plain: the image record,
        // the name with its closing null, the three commands and one byte more. It is worked out
        // from the format, not read from the file, so it checks the "plain" figure of a compressed
        // file too.
        const size_t plain = kImageRecordSize + std::string("new").size() + 1 +
                             MatchCommand(0, 50'000).size() + DataCommand(inserted).size() +
                             MatchCommand(60'000, 40'000).size() + 1;
        const size_t stored = p.build.size() - kHeaderSize;
        const std::string commands =
            text ? Grouped(stored) + " bytes compressed, " + Grouped(plain) + " bytes plain"
                 : Grouped(stored) + " bytes, stored plain";
        // For random bytes the two lengths must agree exactly. For text the stored length is that
        // of the compressed stream, so there is nothing to compare it with.
        if (!text) {
            EXPECT_EQ(stored, plain);
        }
        // The figures follow from Pair: the two MATCH commands cover 50,000 + 40,000 = 90,000
        // bytes and DATA the other 1,000, which makes the 91,000 bytes of NEW.
        const std::string summary = "Build file \"b.bld\" (" + Grouped(p.build.size()) +
                                    " bytes)\n"
                                    "  complete             yes\n"
                                    "  maker version        96.280\n"
                                    "  format level         2\n"
                                    "  commands             " +
                                    commands + "\n  BEFORE (OLD)         100,000 bytes, CRC-32 " +
                                    Crc32Hex(p.oldBytes) + "\n  AFTER (NEW)          " +
                                    Grouped(p.newBytes.size()) + " bytes, CRC-32 " +
                                    Crc32Hex(p.newBytes) +
                                    "\n"
                                    "  NEW's date and time  2021-05-06 07:08:10\n"
                                    "  stored name          \"new\"\n"
                                    "  DATA commands        1 (1,000 bytes)\n"
                                    "  MATCH commands       2 (90,000 bytes)\n";

        const ProgramResult listed = Deltaply(alone.path, {"--list", "b.bld"});
        EXPECT_EQ(listed.exitStatus, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        // Skips what the program prints ahead of the listing. From here to the end the output must
        // equal the summary, so a line too many at the end fails as well.
        const size_t at = listed.out.find("Build file ");
        ASSERT_NE(at, std::string::npos) << listed.out;
        EXPECT_EQ(listed.out.substr(at), summary);

        const ProgramResult verbose = Deltaply(alone.path, {"-lv", "b.bld"});
        EXPECT_EQ(verbose.exitStatus, 0) << verbose.err;
        EXPECT_EQ(verbose.err, "");
        const std::string heading =
            "  commands, each where it goes in NEW:\n"
            "            at     length  kind\n";
        // The verbose listing must hold the same summary with the command table directly behind
        // it, so the two are searched for as one text.
        const size_t list = verbose.out.find(summary + heading);
        ASSERT_NE(list, std::string::npos) << verbose.out;
        // Every command: where it goes, its length, its kind and, for a MATCH, where it is in OLD.
        struct Listed {
            unsigned long long at;
            unsigned long length;
            std::string kind;
            long from;
        };
        std::vector<Listed> lines;
        // Points into verbose.out, which must not change while the loop runs.
        const char* line = verbose.out.c_str() + list + summary.size() + heading.size();
        while (*line != '\0') {
            Listed l = {0, 0, "", -1};
            // Seven characters and the null, matching the %7s below, which keeps sscanf within the
            // array.
            char kind[8];
            unsigned code;
            // A MATCH line fills all five values. On a DATA line sscanf stops at "from OLD at" and
            // returns 4, and `from` keeps the -1 it was set to.
            const int got = sscanf(line, " %llu %lu %7s (0x%x) from OLD at %ld", &l.at, &l.length,
                                   kind, &code, &l.from);
            EXPECT_GE(got, 4) << line;
            l.kind = kind;
            lines.push_back(l);
            // Each line, the last one too, must end in a newline. One that doesn't ends the test
            // here, before the null pointer is moved on.
            line = strchr(line, '\n');
            ASSERT_NE(line, nullptr);
            line++;
        }
        // The commands must follow each other in NEW without gap or overlap: each starts where the
        // lengths before it add up to. Here that is 0, 50,000 and 51,000, with 91,000 at the end.
        unsigned long long total = 0;
        for (const Listed& l : lines) {
            EXPECT_EQ(l.at, total);
            total += l.length;
        }
        EXPECT_EQ(total, p.newBytes.size());
        ASSERT_EQ(lines.size(), 3u) << verbose.out;
        EXPECT_EQ(lines[0].kind, "MATCH");
        EXPECT_EQ(lines[0].from, 0);
        EXPECT_EQ(lines[1].kind, "DATA");
        EXPECT_EQ(lines[1].length, kInserted);
        EXPECT_EQ(lines[2].kind, "MATCH");
        EXPECT_EQ(lines[2].from, 60'000);
        EXPECT_EQ(Names(alone.path), std::set<std::string>{"b.bld"});
    }
}

// A file that is no complete build file: what the listing shows of it and its status, which is
// the one a run on it ends with.
struct Refused {
    std::string name;
    int status;
    std::string report;
    // True where the header can be read and only the mark of a finished file is missing; the
    // listing then shows the header's lines before it reports the error.
    bool headerShown;
};

// "old" is random data and no build file, and "missing.bld" must not exist. The other two come
// from MakeRefusedFiles, so a test that walks this table has to call it first.
const Refused kRefused[] = {
    {"inc.bld", 10181 & 0xFF, "ERROR(@180): ", true},
    {"old", 10176 & 0xFF, "ERROR(@175): ", false},
    {"cut.bld", 10062 & 0xFF, "ERROR(@61): ", false},
    {"missing.bld", 2, "ERROR(@62): ", false},
};

// Needs a Pair whose Make has succeeded: with an empty `build` both the write to the first byte
// and the cut at 30 would go out of bounds.
void MakeRefusedFiles(const Pair& p) {
    Bytes incomplete = p.build;
    incomplete[0] = 0;
    WriteFileBytes(p.dir.Path("inc.bld"), incomplete);
    // 30 bytes are less than the 37 of the header, so the file ends before the header does.
    WriteFileBytes(p.dir.Path("cut.bld"), Bytes(p.build.begin(), p.build.begin() + 30));
}

TEST(Listing, RefusesWhatIsNoCompleteBuildFile) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    MakeRefusedFiles(p);
    const FolderState before = StateOf(p.dir.path);
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.name);
        const ProgramResult listed = Deltaply(p.dir.path, {"--list", c.name});
        EXPECT_EQ(listed.exitStatus, c.status);
        EXPECT_EQ(listed.err.rfind("\n" + c.report, 0), 0u) << listed.err;
        if (c.headerShown) {
            EXPECT_TRUE(Contains(listed.out, "Build file \"" + c.name + "\" (" +
                                                 Grouped(p.build.size()) +
                                                 " bytes)\n"
                                                 "  complete             no (deltagen did not "
                                                 "finish it)\n"
                                                 "  maker version        96.280\n"
                                                 "  format level         2\n"
                                                 "  commands             "))
                << listed.out;
            // The listing of an unfinished file stops after the header's lines and says nothing of
            // the images.
            EXPECT_FALSE(Contains(listed.out, "BEFORE")) << listed.out;
        } else {
            EXPECT_FALSE(Contains(listed.out, "complete")) << listed.out;
        }
        // An ordinary run on the same file, to tie the listing's status to it. The target "x" must
        // not appear, which the comparison of states below checks.
        const ProgramResult run = Deltaply(p.dir.path, {c.name, "old", "x"});
        EXPECT_EQ(run.exitStatus, listed.exitStatus);
        EXPECT_EQ(StateOf(p.dir.path), before);
    }
}

// The listing's reports and status are those of a run on the same file: the report names the
// file as the user gave it.
TEST(Listing, ReportsAreThoseOfARun) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    MakeRefusedFiles(p);
    WriteFileText(p.dir.Path("empty.bld"), "");
    // The empty file is added here and not to kRefused, since this test needs no expected status
    // or text for it: the run itself supplies both.
    std::vector<std::string> names = {"empty.bld"};
    for (const Refused& c : kRefused)
        names.push_back(c.name);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const ProgramResult listed = Deltaply(p.dir.path, {"--list", name});
        const ProgramResult run = Deltaply(p.dir.path, {name, "old", "x"});
        EXPECT_EQ(listed.exitStatus, run.exitStatus);
        // Compares the whole error text, where the test above looks only at how it starts.
        EXPECT_EQ(listed.err, run.err);
    }
}

// ---------------------------------------------------------------------------------------------

// --check makes a real run's checks and writes nothing: the folder is as it was, and the status
// and reports are those of the real run, made on a copy of the folder.
TEST(Check, EndsAsTheRunWouldAndWritesNothing) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    MakeRefusedFiles(p);
    WriteFileText(p.dir.Path("empty.bld"), "");
    WriteFileBytes(p.dir.Path("crc.bld"), WithWrongAfterCrc(p.build));
    WriteFileText(p.dir.Path("other"), "not the old file");
    // A build file whose stored name "app" holds OLD, and one whose stored name is missing.
    WriteFileBytes(p.dir.Path("app"), p.newBytes);
    // The stored name comes from the NEW operand, so "app" has to hold NEW while the build file is
    // made. It gets OLD's contents afterwards, which makes it a fitting OLD for a run with the
    // build file alone.
    ASSERT_EQ(Deltagen(p.dir.path, {"old", "app", "app.bld"}).exitStatus, 0);
    WriteFileBytes(p.dir.Path("app"), p.oldBytes);
    WriteFileBytes(p.dir.Path("gone"), p.newBytes);
    ASSERT_EQ(Deltagen(p.dir.path, {"old", "gone", "gone.bld"}).exitStatus, 0);
    std::filesystem::remove(p.dir.Path("gone"));
    // The wrong CRC again, this time reached through the stored name. OLD is right in both such
    // cases, so the failure comes from the result and shows that --check works that out as well.
    WriteFileBytes(p.dir.Path("appcrc.bld"),
                   WithWrongAfterCrc(ReadFileBytes(p.dir.Path("app.bld"))));

    struct Case {
        std::vector<std::string> args;  // after --check
        int status;
        std::string shown;  // in the output of a success, in the reports of a failure
    };
    const Case cases[] = {
        {{"b.bld", "old"}, 0, "Checked \"old\": the build file turns it into 91000 bytes"},
        {{"b.bld", "new"},
         0,
         "\nWARNING: This file is already up to date (patching not required)\n"},
        {{"b.bld", "other"}, 10277 & 0xFF, "\nERROR(@276): "},
        {{"b.bld", "missing"}, 2, "\nERROR(@62): "},
        {{"crc.bld", "old"}, 10613 & 0xFF, "\nERROR(@596): "},
        {{"cut.bld", "old"}, 10062 & 0xFF, "\nERROR(@61): "},
        {{"inc.bld", "old"}, 10181 & 0xFF, "\nERROR(@180): "},
        {{"empty.bld", "old"}, 87, "\nERROR(@79): "},
        {{"app.bld"}, 0, "Checked \"app\": "},
        {{"appcrc.bld"}, 10613 & 0xFF, "\nERROR(@596): "},
        {{"gone.bld"}, 2, "\nERROR(@62): "},
    };
    const FolderState before = StateOf(p.dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        std::vector<std::string> args = {"--check"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramResult checked = Deltaply(p.dir.path, args);
        EXPECT_EQ(checked.exitStatus, c.status);
        // The expected text of an error or warning starts with a newline, and that picks the
        // stream: a success without a warning is looked for in the standard output, everything
        // else in standard error. Status 0 alone isn't enough, because the "already up to date"
        // case succeeds and still reports there.
        EXPECT_TRUE(
            Contains(c.status == 0 && c.shown[0] != '\n' ? checked.out : checked.err, c.shown))
            << checked.out << checked.err;
        EXPECT_FALSE(Contains(checked.out, "Created"));
        EXPECT_EQ(StateOf(p.dir.path), before);

        // The real run may replace OLD, so it gets a fresh copy for each case and the original
        // folder stays as the next case expects it.
        ScratchDir copy;
        CopyFolder(p.dir.path, copy.path);
        std::vector<std::string> real = c.args;
        // --check takes the build file and OLD, while a run takes one operand or three. OLD is
        // repeated as the target, so {"b.bld", "old"} becomes b.bld old old; a case with the build
        // file alone stays as it is.
        if (real.size() == 2)
            real.push_back(real[1]);
        const ProgramResult run = Deltaply(copy.path, real);
        EXPECT_EQ(run.exitStatus, checked.exitStatus);
        // Both runs use relative names in their own folder, so the reports can match word for word
        // although the folders differ.
        EXPECT_EQ(run.err, checked.err);
    }
}

// ---------------------------------------------------------------------------------------------

// The progress bar's box characters follow the locale's character set: UTF-8's glyphs, or code
// page 437's bytes. The build file is the same either way.
TEST(Locale, TheProgressBarFollowsTheCharacterSet) {
    // With a null pointer setlocale only asks for the current locale. The answer is copied into a
    // string because the next call may overwrite the buffer it points to.
    const std::string before = setlocale(LC_ALL, nullptr);
    const bool known = setlocale(LC_ALL, "C.UTF-8") != nullptr;
    // Puts the test process back as it was; the locale was changed only to find out whether it
    // exists. The programs get theirs through `env`.
    setlocale(LC_ALL, before.c_str());
    if (!known)
        GTEST_SKIP() << "the C.UTF-8 locale is not available";
    Pair p;
    ASSERT_NO_FATAL_FAILURE(p.Make());
    struct Case {
        std::vector<std::string> env;
        std::string build;  // "-": to standard output, the bar then on standard error
        bool utf8;
    };
    // The cases follow the usual order of the variables: LC_ALL goes before LC_CTYPE and LANG, so
    // LC_ALL=C wins over LANG=C.UTF-8. With none of them set the locale is C, which gives the code
    // page 437 bytes.
    const Case cases[] = {
        {{"LC_ALL=C.UTF-8"}, "u.bld", true},
        {{"LC_ALL=C"}, "u.bld", false},
        {{}, "u.bld", false},
        {{"LANG=C.UTF-8"}, "u.bld", true},
        {{"LC_CTYPE=C.UTF-8"}, "u.bld", true},
        {{"LC_ALL=C", "LANG=C.UTF-8"}, "u.bld", false},
        {{"LC_ALL=C.UTF-8"}, "-", true},
        {{"LC_ALL=C"}, "-", false},
    };
    // The two arrays run in parallel: entry i of each is the same box character. None of the five
    // single bytes occurs inside the UTF-8 form of the glyphs, which is E2 96 88 for the first, so
    // finding one set can't be mistaken for the other.
    const std::string glyphs[] = {"\u2588", "\u2514", "\u2500", "\u2534", "\u2518"};
    const std::string bytes[] = {"\xDB", "\xC0", "\xC4", "\xC1", "\xD9"};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.env.empty() ? "no locale" : c.env[0]) + " to " + c.build);
        // Removes the file of the round before, so that each round is judged by what it wrote
        // itself.
        std::filesystem::remove(p.dir.Path("u.bld"));
        const ProgramResult r = Deltagen(p.dir.path, {"old", "new", c.build}, c.env);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const bool piped = c.build == "-";
        EXPECT_EQ(piped ? ToBytes(r.out) : ReadFileBytes(p.dir.Path("u.bld")), p.build);
        const std::string& bar = piped ? r.err : r.out;
        for (int i = 0; i < 5; i++) {
            // Each character is checked both ways: the right form must be there and the other form
            // must be absent, so a mixture of the two fails.
            EXPECT_EQ(Contains(bar, glyphs[i]), c.utf8) << i;
            EXPECT_EQ(Contains(bar, bytes[i]), !c.utf8) << i;
        }
        // A full bar is 71 blocks behind five spaces. In UTF-8 that is 213 bytes, so a program
        // that counted bytes for columns would come out short here.
        if (c.utf8) {
            std::string full;
            for (int i = 0; i < 71; i++)
                full += glyphs[0];
            EXPECT_TRUE(Contains(bar, "     " + full + "\n")) << bar;
        }
    }
}

// ---------------------------------------------------------------------------------------------

// A build file larger than a file-size limit of one block of 512 bytes: the write fails after the
// file is created.
struct Limited {
    // "big" is a mebibyte of random bytes unrelated to "old", so it neither matches nor compresses
    // well, and the build file is far larger than the limit.
    ScratchDir dir;
    Limited() {
        WriteFileBytes(dir.Path("old"), RandomBytes(100'000, 21));
        WriteFileBytes(dir.Path("big"), RandomBytes(1 << 20, 22));
    }
    ProgramResult Run() const {
        // The shell sets the limit for itself and exec puts deltagen in its place, so the limit
        // holds for deltagen and the status is deltagen's own. The argument behind the script
        // becomes $0, and the quotes around it keep a path with spaces in one piece.
        return RunProgram("/bin/sh",
                          {"-c", "ulimit -f 1; exec \"$0\" old big out.bld", DELTAGEN_PATH},
                          dir.path, {}, {"DELTAGEN"});
    }
};

TEST(FileSizeLimit, AFailedWriteLeavesNothingWhereThereWasNothing) {
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier build file" : "no build file");
        Limited l;
        // This Pair has a folder of its own and is gone after the block; only the bytes of its
        // build file are carried over, under the name that the limited run writes to.
        if (earlier) {
            Pair p;
            ASSERT_NO_FATAL_FAILURE(p.Make());
            WriteFileBytes(l.dir.Path("out.bld"), p.build);
        }
        const ProgramResult r = l.Run();
        // Going past the limit raises SIGXFSZ, which by default ends the process. The expected
        // status and report are thus met only if deltagen outlives the signal and sees the write
        // fail with error 27.
        EXPECT_EQ(r.exitStatus, 10159 & 0xFF);
        EXPECT_EQ(r.err.rfind("\nERROR(@158): Wrote ", 0), 0u) << r.err;
        EXPECT_TRUE(Contains(r.err, " bytes to the build file (Reason = #27 - \"File too large\")"))
            << r.err;
        // The two outcomes differ: a build file that was there before stays under its name but
        // with length 0, its old contents gone, while one that the run created is removed.
        if (earlier) {
            EXPECT_EQ(Names(l.dir.path), (std::set<std::string>{"big", "old", "out.bld"}));
            EXPECT_EQ(ReadFileBytes(l.dir.Path("out.bld")).size(), 0u);
        } else {
            EXPECT_EQ(Names(l.dir.path), (std::set<std::string>{"big", "old"}));
        }
    }
}

// The report tells how many bytes reached the file, which the limit keeps to 512.
// The count is what the stream took of the block before the write failed (its buffer's worth of
// the commands, behind the header), as the report has always counted.
TEST(FileSizeLimit, AShortWriteReportCountsWhatTheStreamTook) {
    Limited l;
    const ProgramResult r = l.Run();
    unsigned long written = 0;
    unsigned long length = 0;
    // Both numbers must be read; with fewer than two the comparisons below would work on the zeros
    // set above.
    ASSERT_EQ(sscanf(r.err.c_str(), "\nERROR(@158): Wrote %lu out of %lu bytes", &written, &length),
              2)
        << r.err;
    EXPECT_LT(written, length) << r.err;
    // 31,744 is 31 * 1,024; less the 37 bytes of the header it leaves 31,707 bytes of commands.
    // The figure depends on how the stream buffers its output, so a change in how the file is
    // written can move it.
    EXPECT_EQ(written, 31744u - 37u) << r.err;
}

}  // namespace
