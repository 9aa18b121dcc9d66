// What a run shows, byte for byte, and on which stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "applier/applier_run.h"
#include "applier/check_old_file.h"
#include "common/crc32.h"
#include "programs/deltaply_cli.h"
#include "support/build_file_bytes.h"
#include "support/test_run.h"

using namespace delta;

namespace {

// Values go through C varargs, so each must have exactly the type its conversion names: a string
// is passed as c_str(), and a length shown with %lu must be an unsigned long. The result ends at
// 1,999 characters; a longer expected text would be cut short and then fail its comparison.
std::string Format(const char* format, auto... values) {
    char text[2000];
    snprintf(text, sizeof text, format, values...);
    return text;
}

const char* const kReasons =
    "\nPossible Reasons\n"
    "~~~~~~~~~~~~~~~~\n"
    "\t1. You have a different version of the file you are trying\n"
    "\t   to update than the one you expected.\n"
    "\t2. Build file has been corrupted.\n"
    "\t3. The file you are trying to update has been corrupted.\n"
    "\t4. The version of DELTAGEN.EXE is incompatible with your DELTAPLY.EXE\n"
    "\t5. Dare I say it?  Either DELTAGEN.EXE or DELTAPLY.EXE bug...\n";

// Builds the whole stderr text of a failed result check, for comparison in one piece. The order is
// fixed: headline, EXPECTED line, ACTUAL line, then the reasons. %7lu pads to seven columns, so
// 1000004 just fills its field and a shorter length would be preceded by spaces.
std::string ResultReport(uint32_t expectedCrc, uint32_t expectedLength, uint32_t actualCrc,
                         uint64_t actualLength) {
    return "\nERROR(@596): We built the new file however its length or CRC is invalid!\a\n" +
           Format("\t * EXPECTED CRC = 0x%08X, LNG=%7lu\n\t * ACTUAL   CRC = 0x%08X, LNG=%7lu\n",
                  expectedCrc, static_cast<unsigned long>(expectedLength), actualCrc,
                  static_cast<unsigned long>(actualLength)) +
           kReasons;
}

// OLD of 1,234,567 bytes; NEW is its first 1,000,000 bytes and "tail".
struct Scene {
    // Must stay the first member: members are initialized in the order of their declaration, and
    // build, old and target below call dir.Path().
    ScratchDir dir;
    Bytes oldBytes = RandomBytes(1'234'567, 21);
    Bytes newBytes;
    ImageRecord image;
    std::string build = dir.Path("b.bld");
    std::string old = dir.Path("old");
    std::string target = dir.Path("new");
    // Writes only OLD. The build file is left to each test, which calls WriteBuild with the record
    // and commands it wants before the run.
    Scene() {
        newBytes.assign(oldBytes.begin(), oldBytes.begin() + 1'000'000);
        const Bytes tail = ToBytes("tail");
        newBytes.insert(newBytes.end(), tail.begin(), tail.end());
        image = ImagesOf(oldBytes, newBytes);
        WriteFileBytes(old, oldBytes);
    }
    // The MATCH length of 1,000,000 does not fit in 16 bits, so it takes the 0x08 form; DATA of 4
    // is code 0x83. The debug listing test relies on these two codes, followed by 0x03 for END.
    Bytes Commands() const {
        return Join({MatchCommand(0, 1'000'000), DataCommand(ToBytes("tail")), Raw({kEndCode})});
    }
    // The record is passed apart from the commands so that a test can store an image that
    // contradicts what the commands build. The name "stored" is the one the image reports show
    // after FILE=.
    void WriteBuild(const ImageRecord& record, const Bytes& commands) const {
        WriteFileBytes(build, BuildFileBytes(CommandStream(record, "stored", commands)));
    }
    // Takes the size of the build file from the disk, so WriteBuild must have run first. That size
    // is written here as plain digits, while OLD's is grouped by commas; the two styles look the
    // same as long as the build file stays under 1,000 bytes. The commands take 9 + 5 + 1 = 15 of
    // them.
    std::string LoadingLines() const {
        return Format(
            "Loading the build file \"%s\" (%s bytes).\n"
            "The Build file was build by DELTAGEN.EXE version \"96.280\".\n"
            "Loading the OLD file \"%s\" (1,234,567 bytes).\n",
            build.c_str(), std::to_string(ReadFileBytes(build).size()).c_str(), old.c_str());
    }
};

TEST(ConsoleTexts, ASuccessfulRunShowsItsFourLines) {
    Scene s;
    s.WriteBuild(s.image, s.Commands());
    const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
    EXPECT_EQ(run.status, 0u);
    // The length in this line has no commas, unlike the sizes in the loading lines. Comparing all
    // of stdout also proves that no date notice or debug line slipped in.
    EXPECT_EQ(run.out, s.LoadingLines() + Format("Created \"%s\" (1000004 bytes long with CRC "
                                                 "0x%08X), OK\n",
                                                 s.target.c_str(), s.image.afterCrc));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFileBytes(s.target), s.newBytes);
}

TEST(ConsoleTexts, DebugModeShowsEveryCodeByteUpToEnd) {
    Scene s;
    ImageRecord unknownTime = s.image;
    // A time of 0 counts as unknown, which brings the notice about the date. The expected text
    // places that notice after the code of END and before the "Created" line, and the run still
    // succeeds.
    unknownTime.afterTime = 0;
    s.WriteBuild(unknownTime, s.Commands());
    Switches.listing = true;
    const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
    // The switch is shared by the whole process. Left on, it would add DEBUG lines to the output
    // of later tests, which compare stdout exactly.
    Switches.listing = false;
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.out,
              s.LoadingLines() +
                  "DEBUG: Found Code 0x08\nDEBUG: Found Code 0x83\n"
                  "DEBUG: Found Code 0x03\n"
                  "Can't set original date/time on generated file since it's unknown...\n" +
                  Format("Created \"%s\" (1000004 bytes long with CRC 0x%08X), OK\n",
                         s.target.c_str(), s.image.afterCrc));
}

TEST(ConsoleTexts, TheDebugLineOfACodeComesBeforeItsReport) {
    struct Case {
        Bytes commands;
        const char* listed;
        Status status;
        const char* err;
    };
    // In both cases 0x82 consumes "abc", so the next byte is read as a code. 0x0B is listed and
    // then refused as unknown. 0x04 is listed and then wants a length of 2 bytes where only the
    // byte 0x01 is left.
    const Case cases[] = {
        {{0x82, 'a', 'b', 'c', 0x0B},
         "DEBUG: Found Code 0x82\nDEBUG: Found Code 0x0B\n",
         10537,
         "\nERROR(@536): Unknown code of '0x0B' found in the build file\a\n"},
        // The code byte is there but its operands are cut short.
        {{0x82, 'a', 'b', 'c', 0x04, 0x01},
         "DEBUG: Found Code 0x82\nDEBUG: Found Code 0x04\n",
         10062,
         "\nERROR(@61): Tried to get 2 bytes from the build buffer (only 1 left)\a\n"},
    };
    for (const Case& c : cases) {
        Scene s;
        s.WriteBuild(s.image, c.commands);
        Switches.listing = true;
        const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
        Switches.listing = false;
        EXPECT_EQ(run.status, c.status);
        // The listing goes to stdout and the report to stderr, so each is compared by itself.
        // Equality also shows that nothing more was printed on stdout once the run had failed.
        EXPECT_EQ(run.out, s.LoadingLines() + c.listed);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(ConsoleTexts, AnUpToDateFileIsLeftAloneWithAWarning) {
    Scene s;
    // The images are swapped: BEFORE is the 1,000,004 bytes of newBytes and AFTER the 1,234,567
    // bytes of OLD. The commands do not build this AFTER, so the warning status shows that the
    // file was recognized by its image instead of being rebuilt.
    ImageRecord record = ImagesOf(s.newBytes, s.oldBytes);  // OLD is this build file's AFTER
    s.WriteBuild(record, s.Commands());
    const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), nullptr);
    EXPECT_EQ(run.status, kAlreadyUpToDate);
    // The warning goes to stderr, and its SOURCE line repeats the CRC and length of AFTER, since
    // that is the image the file matched.
    EXPECT_EQ(run.err, Format("\nWARNING: This file is already up to date (patching not "
                              "required)\n"
                              "\t * BEFORE CRC = 0x%08X, LNG=%7lu, FILE=stored\n"
                              "\t * AFTER  CRC = 0x%08X, LNG=%7lu\n"
                              "\t * SOURCE CRC = 0x%08X, LNG=%7lu, FILE=%s\n",
                              record.beforeCrc, 1000004ul, record.afterCrc, 1234567ul,
                              record.afterCrc, 1234567ul, s.old.c_str()));
    EXPECT_EQ(ReadFileBytes(s.old), s.oldBytes);
}

TEST(ConsoleTexts, AnOldFileOfNeitherImageShowsTheImages) {
    Scene s;
    ImageRecord record = s.image;
    // Only the length is wrong: 1,234,568 instead of 1,234,567. The CRC still agrees, which is why
    // the SOURCE line below is expected to show record.beforeCrc; a matching CRC alone must not
    // let the file through.
    record.beforeLength += 1;
    s.WriteBuild(record, s.Commands());
    const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
    EXPECT_EQ(run.status, kOldMatchesNeitherImage);
    EXPECT_EQ(run.err,
              "\nERROR(@276): Old file does not the match BEFORE image used to create the build "
              "file\a\n" +
                  Format("\t * BEFORE CRC = 0x%08X, LNG=%7lu, FILE=stored\n"
                         "\t * AFTER  CRC = 0x%08X, LNG=%7lu\n"
                         "\t * SOURCE CRC = 0x%08X, LNG=%7lu, FILE=%s\n",
                         record.beforeCrc, 1234568ul, record.afterCrc, 1000004ul, record.beforeCrc,
                         1234567ul, s.old.c_str()));
    EXPECT_FALSE(FileExists(s.target));
}

TEST(ConsoleTexts, AnInvalidResultShowsExpectedAndActualValues) {
    Scene s;
    ImageRecord record = s.image;
    // The commands still build NEW correctly, so both lengths in the report are 1,000,004 and only
    // the CRCs differ.
    record.afterCrc = 0x12345678;
    s.WriteBuild(record, s.Commands());
    RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
    EXPECT_EQ(run.status, 10613u);
    EXPECT_EQ(run.err, ResultReport(0x12345678, 1'000'004, s.image.afterCrc, 1'000'004));
    EXPECT_EQ(run.out.find("Created"), std::string::npos);

    // Stopped before the command that would pass the AFTER length: the CRC is of what was written.
    record = s.image;
    // The MATCH brings the output to 1,000,000 bytes; the 4 bytes of DATA would bring it to
    // 1,000,004, one more than 1,000,003, so they are refused.
    record.afterLength = 1'000'003;
    s.WriteBuild(record, s.Commands());
    run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
    EXPECT_EQ(run.status, 10613u);
    // The two actual values cover different ranges. The CRC is that of the 1,000,000 bytes
    // written, while the length counts the refused command as well and so reads 1,000,004.
    EXPECT_EQ(run.err, ResultReport(s.image.afterCrc, 1'000'003,
                                    Crc32Block(s.oldBytes.data(), 1'000'000), 1'000'004));
    EXPECT_FALSE(FileExists(s.target));
}

TEST(ConsoleTexts, TheVersionLineShowsAnyMakerVersion) {
    struct Case {
        uint32_t version;
        const char* shown;
    };
    // The number is split at the thousands: 1234 gives 1 and 234, shown as 01.234. The first part
    // is padded to two digits but may grow to three, and the second is padded to three, so 7
    // becomes 00.007.
    for (const Case& c :
         {Case{1234, "\"01.234\""}, Case{123456, "\"123.456\""}, Case{7, "\"00.007\""}}) {
        Scene s;
        BuildFileHeader header = MakeHeader(1, 0);
        header.makerVersion = c.version;
        // Level 1 is refused because level 3 is required, but only after the version line has been
        // shown. The run therefore ends before the missing command stream matters, and a header
        // alone is enough here.
        header.level = 1;
        WriteFileBytes(s.build, BuildFileBytes(header, {}));
        const RunOutcome run = ApplyInProcess(s.build, s.old.c_str(), s.target.c_str());
        EXPECT_NE(run.out.find(std::string("The Build file was build by DELTAGEN.EXE version ") +
                               c.shown + ".\n"),
                  std::string::npos);
        EXPECT_EQ(run.status, 10190u);
        EXPECT_EQ(run.err,
                  "\nERROR(@189): Sorry but this version of DELTAPLY.EXE can't DELTAPLY the file "
                  "(MakLvl=1, ReLvl=3)\a\n");
    }
}

TEST(ConsoleTexts, AWrongNumberOfParametersShowsTheBannerAndTheUsage) {
    const std::string banner =
        "[]---------------------------------------------------------------------[]\n"
        "| DELTAPLY.EXE v96.280, applies build files to turn OLD files into NEW  |\n"
        "[]---------------------------------------------------------------------[]\n\n";
    const std::string usage =
        "\nERROR(@670): Invalid number of parameters, expected either 1 or 3 as follows:\n\n"
        "\t1. Name of build file.\n"
        "\t   This file was previously generated by \"DELTAGEN.EXE\".\n\n"
        "\t2. Name of old file.\n"
        "\t   This is optional.  If not supplied the name in the build file\n"
        "\t   will be used as the old & new file.\n\n"
        "\t3. Name of new file.\n"
        "\t   This is optional unless parm (2) was supplied.  This file is the\n"
        "\t   generated output.  The filename may be the same as the one used\n"
        "\t   for the old file.\n\a\n";
    char name[] = "deltaply", a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    char* argv[] = {name, a, b, c, d, nullptr};
    // argc counts the program name, so these are 0, 2 and 4 parameters, around the accepted 1 and
    // 3. DeltaplyMain is called directly, which is why the test captures the console itself.
    for (int argc : {1, 3, 5}) {
        BeginCapture();
        const Status status = DeltaplyMain(argc, argv);
        const Captured console = EndCapture();
        EXPECT_EQ(status, kUsageStatus);
        EXPECT_EQ(console.out, banner);
        EXPECT_EQ(console.err, usage);
    }
    // Checks the expected banner itself: each of its three lines has 73 characters and a newline,
    // so line i starts at 74 * i and its newline stands at 73, 147 and 221. An edit that breaks
    // the right edge of the box fails here.
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(banner.find('\n', i * 74), i * 74 + 73);
}

}  // namespace
