// "-" for the standard streams: deltagen writes the build file down standard output, never to a
// terminal; deltaply reads it from standard input and writes NEW to standard output only once NEW
// is checked. The lines then go to standard error, so that standard output holds the file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/build_format.h"
#include "support/program_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// The tests compare this text byte for byte, as the start of standard error or as part of the
// whole of it, so the empty line at its end counts too.
const std::string kGenBanner =
    "[]--------------------------------------------------------------------------[]\n"
    "| DELTAGEN.EXE v96.280, makes build files that turn OLD files into NEW ones  |\n"
    "[]--------------------------------------------------------------------------[]\n\n";
const std::string kPlyBanner =
    "[]---------------------------------------------------------------------[]\n"
    "| DELTAPLY.EXE v96.280, applies build files to turn OLD files into NEW  |\n"
    "[]---------------------------------------------------------------------[]\n\n";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Gives the names alone, not sizes or contents, so comparing two results shows files that appeared
// or vanished but not ones that were rewritten. A set is used because directory_iterator promises
// no order.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Lists both programs' variables in unset, so that settings in the tester's own environment don't
// change the output compared here. input is the path of the file to put on standard input, not its
// bytes; the default, an empty string, names no file.
ProgramResult Launch(const std::string& program, const std::string& dir,
                     const std::vector<std::string>& args, const std::string& input = {}) {
    ProgramStart start;
    start.program = program;
    start.args = args;
    start.workDir = dir;
    start.unset = {"DELTAGEN", "DELTAPLY"};
    start.input = input;
    return RunProgramWith(start);
}

// OLD, NEW (OLD with runs changed all through it, larger than a pipe's buffer) and the build file
// deltagen writes to a file, in one folder.
struct Pair {
    ScratchDir dir;
    Bytes oldBytes = RandomBytes(300'000, 31);
    Bytes newBytes;
    Bytes build;
    Pair() {
        newBytes = oldBytes;
        // Runs of 200 bytes start at 1000, 21000 and so on up to 281000: 15 runs, 3000 bytes. The
        // loop's test keeps the copy inside newBytes, and since bytes are overwritten rather than
        // inserted, NEW stays as long as OLD.
        for (size_t at = 1000; at + 200 < newBytes.size(); at += 20'000) {
            const Bytes fresh = RandomBytes(200, static_cast<uint32_t>(at));
            std::copy(fresh.begin(), fresh.end(), newBytes.begin() + static_cast<ptrdiff_t>(at));
        }
        WriteFileBytes(dir.Path("old"), oldBytes);
        WriteFileBytes(dir.Path("new"), newBytes);
        // The names are relative because the program runs in dir. b.bld stays in the folder, so a
        // snapshot taken once a Pair is made includes it. A constructor can't hold ASSERT macros,
        // so a failure here is recorded and the test goes on.
        const ProgramResult made = Launch(DELTAGEN_PATH, dir.path, {"old", "new", "b.bld"});
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        build = ReadFileBytes(dir.Path("b.bld"));
        EXPECT_GT(build.size(), size_t{kHeaderSize});
    }
};

TEST(Pipes, DeltagenWritesTheBuildFileToStandardOutput) {
    Pair p;
    const std::set<std::string> before = Names(p.dir.path);
    struct Case {
        std::vector<std::string> args;
        bool quiet;
    };
    // With "--" first, the "-" must still stand for standard output and not become a file of that
    // name; the Names check below would show such a file.
    for (const Case& c : {Case{{"old", "new", "-"}, false}, Case{{"-q", "old", "new", "-"}, true},
                          Case{{"--", "old", "new", "-"}, false}}) {
        SCOPED_TRACE(c.args[0]);
        const ProgramResult r = Launch(DELTAGEN_PATH, p.dir.path, c.args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(ToBytes(r.out) == p.build) << r.out.size() << " bytes on standard output";
        if (c.quiet) {
            EXPECT_EQ(r.err, "");
        } else {
            // rfind with position 0 can match only at the start, so this also proves that nothing
            // comes before the banner.
            EXPECT_EQ(r.err.rfind(kGenBanner + "Loading OLD old (CRC 0x", 0), 0u) << r.err;
            EXPECT_TRUE(Contains(r.err, "Pass 1 - Determining differences...\n")) << r.err;
            EXPECT_TRUE(Contains(r.err, "Pass 2 - Compressing the build commands")) << r.err;
        }
        EXPECT_EQ(Names(p.dir.path), before);
    }
}

TEST(Pipes, DeltagenRefusesToWriteToATerminal) {
    Pair p;
    const std::set<std::string> before = Names(p.dir.path);
    // Filled in by hand because Launch has no parameter for outputTerminal.
    ProgramStart start;
    start.program = DELTAGEN_PATH;
    start.args = {"old", "new", "-"};
    start.workDir = p.dir.path;
    start.unset = {"DELTAGEN"};
    start.outputTerminal = true;
    const ProgramResult r = RunProgramWith(start);
    // A process hands back only the low eight bits of its exit status, so 10725 is seen as 229.
    EXPECT_EQ(r.exitStatus, 10725 & 0xFF);
    // The whole text is compared: no "Loading OLD" line stands between the banner and the report,
    // so the refusal has to come before that step. #25 is ENOTTY on Linux.
    EXPECT_EQ(r.err, kGenBanner +
                         "\nERROR(@724): Can't open the 'build' file \"-\" (Reason = #25 - "
                         "\"Inappropriate ioctl for device\")\a\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Names(p.dir.path), before);
}

// Every form of deltaply's standard streams: the result where it belongs, the lines on standard
// error, and no file made but the one asked for.
TEST(Pipes, DeltaplyReadsAndWritesTheStandardStreams) {
    Pair p;
    // An OLD that already equals NEW: deltaply warns that no patching is required, but the bytes
    // must still reach standard output.
    WriteFileBytes(p.dir.Path("current"), p.newBytes);
    const std::string size = std::to_string(p.newBytes.size());
    struct Case {
        std::vector<std::string> args;
        bool buildIn;      // the build file on standard input
        std::string made;  // the file made, empty when NEW goes to standard output
        // Empty means that standard error must hold nothing at all, not that it goes unchecked.
        std::vector<std::string> errParts;
    };
    const std::string wrote = "Wrote the result to standard output (" + size + " bytes), OK\n";
    const Case cases[] = {
        {{"-", "old", "made"},
         true,
         "made",
         {kPlyBanner + "Loading the build file \"-\" (", "Created \"made\" (" + size}},
        {{"b.bld", "old", "-"},
         false,
         "",
         {kPlyBanner + "Loading the build file \"b.bld\"", wrote}},
        {{"-", "old", "-"}, true, "", {kPlyBanner + "Loading the build file \"-\" (", wrote}},
        {{"-q", "-", "old", "-"}, true, "", {}},
        {{"b.bld", "current", "-"},
         false,
         "",
         {"\nWARNING: This file is already up to date (patching not required)\n", wrote}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        // The first form creates "made". Removing it before the snapshot lets the later forms
        // start from the same folder; remove merely returns false when there is no such file.
        std::filesystem::remove(p.dir.Path("made"));
        const std::set<std::string> before = Names(p.dir.path);
        const ProgramResult r =
            Launch(DELTAPLY_PATH, p.dir.path, c.args, c.buildIn ? p.dir.Path("b.bld") : "");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        if (c.made.empty()) {
            // EXPECT_TRUE around == makes a mismatch print the size instead of 300,000 bytes.
            EXPECT_TRUE(ToBytes(r.out) == p.newBytes) << r.out.size() << " bytes";
            EXPECT_EQ(Names(p.dir.path), before);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(ReadFileBytes(p.dir.Path(c.made)), p.newBytes);
            std::set<std::string> expected = before;
            expected.insert(c.made);
            EXPECT_EQ(Names(p.dir.path), expected);
        }
        if (c.errParts.empty()) {
            EXPECT_EQ(r.err, "");
        }
        for (const std::string& part : c.errParts)
            EXPECT_TRUE(Contains(r.err, part)) << part << "\nnot in\n" << r.err;
        EXPECT_EQ(ReadFileBytes(p.dir.Path("old")), p.oldBytes);
    }
}

TEST(Pipes, DeltagenPipedIntoDeltaply) {
    Pair p;
    // sh -c takes the arguments after the script as $0 and $1, so the program paths need no
    // quoting inside it. The pipeline's status is that of deltaply, its last command; trouble in
    // deltagen has to show through standard error or the result, which are checked as well.
    const ProgramResult r = RunProgram(
        "/bin/sh", {"-c", "\"$0\" -q old new - | \"$1\" -q - old -", DELTAGEN_PATH, DELTAPLY_PATH},
        p.dir.path, {}, {"DELTAGEN", "DELTAPLY"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ToBytes(r.out) == p.newBytes);
    EXPECT_EQ(Names(p.dir.path), (std::set<std::string>{"b.bld", "new", "old"}));
}

// A run that fails writes not a single byte to standard output, and ends with the status of the
// same run to a file.
TEST(Pipes, AFailedRunWritesNothingToStandardOutput) {
    Pair p;
    Bytes wrongCrc = p.build;
    BuildFileHeader header;
    DecodeHeader(wrongCrc.data(), &header);
    // The edit below changes the image record in place, right behind the header. That works only
    // while the commands are stored plain; in compressed data the same offset would hold something
    // else.
    ASSERT_EQ(header.uncompressedLength, 0u) << "the commands are compressed";
    ImageRecord image;
    DecodeImageRecord(wrongCrc.data() + kHeaderSize, &image);
    // One flipped bit makes the recorded CRC disagree with NEW, while the commands stay as
    // deltagen wrote them.
    image.afterCrc ^= 1;
    EncodeImageRecord(image, wrongCrc.data() + kHeaderSize);
    WriteFileBytes(p.dir.Path("crc.bld"), wrongCrc);
    Bytes incomplete = p.build;
    incomplete[0] = 0;
    WriteFileBytes(p.dir.Path("inc.bld"), incomplete);
    WriteFileBytes(p.dir.Path("cut.bld"), Bytes(p.build.begin(), p.build.end() - 10));
    Bytes other = p.newBytes;  // neither the images' OLD nor their NEW
    // As long as both OLD and NEW, so its size can't give it away.
    other[7] ^= 1;
    WriteFileBytes(p.dir.Path("other"), other);

    struct Case {
        std::string build;
        std::string old;
        // -1 leaves the exact status open: it must then just be nonzero and the same in all the
        // forms.
        int status;
        std::string report;
    };
    // The masked statuses come to 117, 37 and 197. The missing OLD gives 2, which is ENOENT and
    // fits in a byte as it is.
    const Case cases[] = {
        {"crc.bld", "old", 10613 & 0xFF, "\nERROR(@596): "},
        {"b.bld", "other", 10277 & 0xFF, "\nERROR(@276): "},
        {"b.bld", "missing", 2, "\nERROR(@62): "},
        {"inc.bld", "old", 10181 & 0xFF, "\nERROR(@180): "},
        {"cut.bld", "old", -1, "\nERROR(@"},
    };
    const std::set<std::string> before = Names(p.dir.path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build + " " + c.old);
        // The run to a file sets the standard: its status is what the forms below are held to.
        const ProgramResult toFile = Launch(DELTAPLY_PATH, p.dir.path, {c.build, c.old, "res"});
        if (c.status >= 0) {
            EXPECT_EQ(toFile.exitStatus, c.status);
        }
        EXPECT_NE(toFile.exitStatus, 0);
        EXPECT_TRUE(Contains(toFile.err, c.report)) << toFile.err;
        EXPECT_EQ(Names(p.dir.path), before);
        struct Form {
            std::vector<std::string> args;
            std::string input;
        };
        // The -q form must still give the report, since quiet silences the progress lines but not
        // errors.
        for (const Form& form :
             {Form{{c.build, c.old, "-"}, ""}, Form{{"-", c.old, "-"}, p.dir.Path(c.build)},
              Form{{"-q", c.build, c.old, "-"}, ""}}) {
            SCOPED_TRACE(form.args[0] + " " + form.args[1] + " " + form.args[2]);
            const ProgramResult r = Launch(DELTAPLY_PATH, p.dir.path, form.args, form.input);
            EXPECT_EQ(r.exitStatus, toFile.exitStatus);
            EXPECT_EQ(r.out.size(), 0u);
            EXPECT_TRUE(Contains(r.err, c.report)) << r.err;
            EXPECT_EQ(Names(p.dir.path), before);
        }
    }
}

// An empty standard input is an empty build file, reported as the same file by name would be; it
// never makes deltaply read a file that happens to be called "-".
TEST(Pipes, AnEmptyStandardInputIsAnEmptyBuildFile) {
    Pair p;
    WriteFileText(p.dir.Path("empty.bld"), "");
    // A decoy that would work: if deltaply opened the file named "-", the run to "res" would
    // succeed and its status would differ from that of byName.
    WriteFileBytes(p.dir.Path("-"), p.build);
    const ProgramResult byName = Launch(DELTAPLY_PATH, p.dir.path, {"empty.bld", "old", "res"});
    // Without a failure by name there is nothing to hold the runs below to, so the test ends here.
    ASSERT_NE(byName.exitStatus, 0);
    const std::set<std::string> before = Names(p.dir.path);
    // The element type of the list is deduced from the first entry, which is why that one alone
    // spells it out.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-", "old", "res"},
                                                 {"-", "old", "-"},
                                                 {"--check", "-", "old"}}) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const ProgramResult r = Launch(DELTAPLY_PATH, p.dir.path, args, p.dir.Path("empty.bld"));
        EXPECT_EQ(r.exitStatus, byName.exitStatus) << r.err;
        EXPECT_EQ(r.out.size(), 0u);
        EXPECT_FALSE(Contains(r.err, "Can't open the file \"-\"")) << r.err;
        EXPECT_EQ(Names(p.dir.path), before);
    }
}

}  // namespace
