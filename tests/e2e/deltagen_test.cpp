// deltagen as a user runs it: files, arguments, environment, both streams and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "common/build_format.h"
#include "common/crc32.h"
#include "support/build_file_bytes.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// Comes first on standard output, even when the parameters are wrong, so tests that compare the
// output from its start begin with this text.
const std::string kBanner =
    "[]--------------------------------------------------------------------------[]\n"
    "| DELTAGEN.EXE v96.280, makes build files that turn OLD files into NEW ones  |\n"
    "[]--------------------------------------------------------------------------[]\n\n";

// Runs in the scratch folder, so tests can pass bare names. Those names then appear unchanged in
// the messages and, for NEW, in the build file. The DELTAGEN variable switches on the debug
// listing, so a test that wants it passes it in env.
ProgramResult Deltagen(const ScratchDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return RunProgram(DELTAGEN_PATH, args, dir.path, env, {"DELTAGEN"});
}

// Pads to eight digits, so 0x1A becomes "0x0000001A": ten characters and the terminator, which fit
// the 16 bytes.
std::string Hex8(uint32_t v) {
    char text[16];
    snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The scale and a full bar of 71 blocks, in code page 437.
std::string ProgressBar() {
    std::string bar =
        "\n     0%     10     20     30     40     50     60     70     80     90     100%\n     "
        "\xC0";
    // Nine stretches of six dashes and a tick, then six dashes and the closing corner: with the
    // first corner that is 1 + 9 * 7 + 6 + 1 = 71 characters, as wide as the 71 blocks below.
    for (int i = 0; i < 9; i++)
        bar += std::string(6, '\xC4') + "\xC1";
    bar += std::string(6, '\xC4') + "\xD9\n     " + std::string(71, '\xDB') + "\n\n";
    return bar;
}

// The build file for OLD = NEW with one byte changed, built from the format by hand.
Bytes ExpectedBuildFile(const Bytes& old, const Bytes& neu, uint32_t changed, uint16_t date,
                        uint16_t time, const std::string& storedName) {
    // Room for the fixed-size record, which is filled in below; what follows is appended behind
    // it.
    Bytes commands(kImageRecordSize);
    const ImageRecord record = {2,
                                static_cast<uint32_t>(old.size()),
                                Crc32Block(old.data(), old.size()),
                                static_cast<uint32_t>(neu.size()),
                                Crc32Block(neu.data(), neu.size()),
                                date,
                                time};
    EncodeImageRecord(record, commands.data());
    // The name has no length field: the zero byte after it marks its end.
    commands.insert(commands.end(), storedName.begin(), storedName.end());
    commands.push_back(0);
    // A command's buffer may be longer than the command, so only its first size bytes are taken.
    auto put = [&](const EncodedCommand& c) {
        commands.insert(commands.end(), c.bytes, c.bytes + c.size);
    };
    // NEW is described as the part before the changed byte, that byte itself, and the rest. For
    // 100,000 bytes with byte 40000 changed: a MATCH of 40,000 from offset 0, a DATA of 1, and a
    // MATCH of 59,999 from offset 40001. OLD and NEW must therefore have the same length, and the
    // changed byte may be neither the first nor the last, or a MATCH would be empty.
    put(EncodeMatch(0, changed));
    put(EncodeDataHeader(1));
    commands.push_back(neu[changed]);
    put(EncodeMatch(changed + 1, static_cast<uint32_t>(neu.size()) - changed - 1));
    commands.push_back(kEndCode);
    Bytes packed(commands.size());
    uLongf packedLength = packed.size();
    // Stays 0 when the commands are stored as they are; a reader of the header tells the two kinds
    // of file apart by it.
    uint32_t uncompressed = 0;
    // The output has only as much room as the input, so zlib returns an error when its result
    // would be longer. A result of equal length gains nothing and is not used either.
    if (compress2(packed.data(), &packedLength, commands.data(), commands.size(), 9) == Z_OK &&
        packedLength < commands.size()) {
        uncompressed = static_cast<uint32_t>(commands.size());
        commands.assign(packed.begin(), packed.begin() + static_cast<long>(packedLength));
    }
    Bytes file(kHeaderSize);
    // The header stays outside the compressed part, since its length field is needed to unpack the
    // rest.
    EncodeHeader(MakeHeader(1, uncompressed), file.data());
    file.insert(file.end(), commands.begin(), commands.end());
    return file;
}

}  // namespace

TEST(Deltagen, WritesTheBuildFileAndReportsEachStep) {
    ScratchDir dir;
    const Bytes old = RandomBytes(100000, 21);
    Bytes neu = old;
    // XOR with a value other than zero is certain to change the byte, whatever the random data
    // holds there.
    neu[40000] ^= 0x5A;
    WriteFileBytes(dir.Path("old.bin"), old);
    WriteFileBytes(dir.Path("new.bin"), neu);
    // 2021-03-04 05:06:08 local time
    ASSERT_EQ(
        RunProgram("/usr/bin/touch", {"-d", "2021-03-04 05:06:08", dir.Path("new.bin")}).exitStatus,
        0);
    const ProgramResult r = Deltagen(dir, {"old.bin", "new.bin", "out.bld"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The packed DOS form: day, month from bit 5 and years since 1980 from bit 9 (2021 - 1980 =
    // 41); then seconds halved (8 / 2 = 4), minutes from bit 5 and hours from bit 11. An even
    // number of seconds was chosen above, so nothing is lost in the halving.
    const uint16_t date = 4 | 3 << 5 | 41 << 9, time = 4 | 6 << 5 | 5 << 11;
    const Bytes expected = ExpectedBuildFile(old, neu, 40000, date, time, "new.bin");
    EXPECT_EQ(ReadFileBytes(dir.Path("out.bld")), expected);
    // 21 + 8 (name) + 7 + 2 + 7 + 1 command bytes and the header; zlib cannot shorten them.
    ASSERT_EQ(expected.size(), 83u);
    // Compares the complete output, so any change to a message shows here. The share is 83 bytes
    // of 100,000, which is 0.083% and printed as 0.08%. The last line agrees with the expected
    // file, whose commands are stored uncompressed.
    EXPECT_EQ(r.out, kBanner + "Loading OLD old.bin (CRC " +
                         Hex8(Crc32Block(old.data(), old.size())) +
                         ", 100,000 bytes).\nLoading NEW new.bin (CRC " +
                         Hex8(Crc32Block(neu.data(), neu.size())) +
                         ", 100,000 bytes).\nCreating tables (1,724,288 bytes in tables).\n"
                         "Pass 1 - Determining differences...\n" +
                         ProgressBar() +
                         "       * Build commands are 83 bytes long (compressed to 0.08%).\n\n"
                         "Pass 2 - Compressing the build commands.\n"
                         "       * Data could not be compressed any further!.\n");
}

TEST(Deltagen, DebugModeListsEveryCommandInsteadOfTheBar) {
    ScratchDir dir;
    WriteFileText(dir.Path("old"), "the quick brown fox jumps over the lazy dog");
    WriteFileText(dir.Path("new"), "the quick brown cat jumps over the lazy dog!");
    const ProgramResult plain = Deltagen(dir, {"old", "new", "plain.bld"});
    // The variable has an empty value: being set is enough.
    const ProgramResult debug = Deltagen(dir, {"old", "new", "debug.bld"}, {"DELTAGEN="});
    EXPECT_EQ(debug.exitStatus, 0);
    // The listing may change what is shown, never what is written.
    EXPECT_EQ(ReadFileBytes(dir.Path("plain.bld")), ReadFileBytes(dir.Path("debug.bld")));
    EXPECT_NE(plain.out.find("\xDB\xDB"), std::string::npos);
    EXPECT_EQ(debug.out.find('\xDB'), std::string::npos);
    // The two texts share "the quick brown " (16 bytes), differ in "fox" and "cat" (3 bytes),
    // share " jumps over the lazy dog" (24 bytes), and NEW ends with an extra "!". That makes 16 +
    // 3 + 24 + 1 = 44 bytes, the length of NEW.
    EXPECT_NE(debug.out.find("Pass 1 - Determining differences...\n"
                             "DEBUG: MATCH(4F) - Length 3 (for 16 bytes data)\n"
                             "DEBUG: DATA (82) - Length 4 (Header 1, Data 3)\n"
                             "DEBUG: MATCH(57) - Length 3 (for 24 bytes data)\n"
                             "DEBUG: DATA (80) - Length 2 (Header 1, Data 1)\n"
                             "       * Build commands are"),
              std::string::npos)
        << debug.out;
}

TEST(Deltagen, WrongArgumentCountShowsTheUsage) {
    ScratchDir dir;
    for (const auto& args :
         {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b", "c", "d"}}) {
        const ProgramResult r = Deltagen(dir, args, {"DELTAGEN=1"});
        // A process hands on only the low 8 bits of its status: 10818 is seen as 66.
        EXPECT_EQ(r.exitStatus, 10818 & 0xFF);
        EXPECT_EQ(r.out, kBanner);
        // Searching backwards from position 0 can match only at the start, so this checks a
        // prefix; the text between it and the ending below is left unchecked.
        EXPECT_EQ(r.err.rfind("\nERROR(@802): Incorrect number of parameters, expected 3 as "
                              "follows:\n\n\t1. Old File Name.\n",
                              0),
                  0u);
        EXPECT_NE(r.err.find("generally occurs even if files are dissimilar.\n\a\n"),
                  std::string::npos);
    }
}

TEST(Deltagen, FilesThatCannotBeLoadedEndTheRunWithoutABuildFile) {
    ScratchDir dir;
    WriteFileText(dir.Path("good"), "some content of a file");
    WriteFileBytes(dir.Path("empty"), {});
    mkdir(dir.Path("folder").c_str(), 0700);
    struct Case {
        std::string oldName, newName;
        std::string progress;  // the last line begun before the report
        std::string report;
        int status;
    };
    // OLD is loaded before NEW, so the rows with a bad NEW have a finished OLD line ahead of the
    // line they expect. The statuses here are below 256 and reach the shell uncut.
    const Case cases[] = {
        {"missing", "good", "Loading OLD missing",
         "ERROR(@62): Can't open the file \"missing\" (DosRc = 2)", ENOENT},
        {"good", "missing", "Loading NEW missing",
         "ERROR(@62): Can't open the file \"missing\" (DosRc = 2)", ENOENT},
        {"empty", "good", "Loading OLD empty",
         "ERROR(@79): Could not allocate 0 bytes to hold the file \"empty\" (DosRc = 87)", 87},
        {"good", "folder", "Loading NEW folder",
         "ERROR(@62): Can't open the file \"folder\" (DosRc = 21)", EISDIR},
    };
    for (const Case& c : cases) {
        const ProgramResult r = Deltagen(dir, {c.oldName, c.newName, "out.bld"});
        EXPECT_EQ(r.exitStatus, c.status) << c.report;
        // The output must stop in the middle of the line, with no CRC and no line end after the
        // name. Output shorter than the expected text would make substr throw, which also fails
        // the test.
        EXPECT_EQ(r.out.substr(r.out.size() - c.progress.size()), c.progress);
        EXPECT_EQ(r.err, "\n" + c.report + "\a\n");
        EXPECT_FALSE(FileExists(dir.Path("out.bld")));
    }
}

TEST(Deltagen, BuildFileThatCannotBeWritten) {
    ScratchDir dir;
    // Two unrelated random files have next to nothing in common, so the commands carry most of NEW
    // as data and grow to about its 200,000 bytes.
    WriteFileBytes(dir.Path("old"), RandomBytes(200000, 1));
    WriteFileBytes(dir.Path("new"), RandomBytes(200000, 2));
    const ProgramResult noFolder = Deltagen(dir, {"old", "new", "nowhere/out.bld"});
    // The low byte of 10725 is 229; the system's own reason, ENOENT, is found only in the message.
    EXPECT_EQ(noFolder.exitStatus, 10725 & 0xFF);
    EXPECT_EQ(noFolder.err,
              "\nERROR(@724): Can't open the 'build' file \"nowhere/out.bld\" (Reason = #2 - \"" +
                  std::string(strerror(ENOENT)) + "\")\a\n");
    // A full disk: the commands do not fit the stream buffer, so the short write shows at once.
    const ProgramResult full = Deltagen(dir, {"old", "new", "/dev/full"});
    // The device /dev/full can be opened but refuses data with ENOSPC, so the run gets past the
    // open and ends with another status than above: 10159, seen as 175.
    EXPECT_EQ(full.exitStatus, 10159 & 0xFF);
    EXPECT_NE(full.err.find("ERROR(@158): Wrote "), std::string::npos) << full.err;
    EXPECT_NE(full.err.find(" bytes to the build file (Reason = #28 - \"" +
                            std::string(strerror(ENOSPC)) + "\")"),
              std::string::npos);
}

// A build file that cannot be opened for writing is left as it was, and none is made where there
// was none: nothing that can fail comes after it is cut. With descriptors 0-3 allowed (those the
// test leaves open are closed), the build file opens but the second descriptor deltagen keeps of
// it cannot be had.
TEST(Deltagen, AFailedOpenLeavesTheBuildFileNameAsItWas) {
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "an earlier build file" : "no file at the name");
        ScratchDir dir;
        WriteFileBytes(dir.Path("old"), RandomBytes(20000, 1));
        WriteFileBytes(dir.Path("new"), RandomBytes(20000, 2));
        if (earlier)
            WriteFileText(dir.Path("out.bld"), "an earlier build file");
        // The shell lowers its own limit and then becomes deltagen through exec, so the limit
        // carries over; "$0" is the program's path, given after the script. Descriptors 0 to 2 are
        // the standard streams, which leaves number 3 alone. OLD and NEW can use it one after the
        // other, then the build file takes it, and the next request fails with EMFILE, number 24.
        const ProgramResult run = RunProgram(
            "/bin/sh",
            {"-c",
             "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 4 && exec \"$0\" old new out.bld",
             DELTAGEN_PATH},
            dir.path);
        EXPECT_EQ(run.exitStatus, 10725 & 0xFF) << run.err;
        EXPECT_NE(
            run.err.find("ERROR(@724): Can't open the 'build' file \"out.bld\" (Reason = #24 - \""),
            std::string::npos)
            << run.err;
        // The old text still being there proves that the file was not emptied on opening.
        if (earlier)
            EXPECT_EQ(ToText(ReadFileBytes(dir.Path("out.bld"))), "an earlier build file");
        else
            EXPECT_EQ(access(dir.Path("out.bld").c_str(), F_OK), -1) << "no file is made";
    }
}

// A build file over OLD would leave nothing to apply it to; one over NEW, the commands in the
// place of the file they describe. Any name that leads to either is refused once both are loaded,
// before the search; a file that cannot be loaded is still reported as such.
TEST(Deltagen, ABuildFileNamingAnInputIsRefused) {
    ScratchDir dir;
    const Bytes old = RandomBytes(100000, 4);
    const Bytes neu = RandomBytes(100000, 5);
    WriteFileBytes(dir.Path("old"), old);
    WriteFileBytes(dir.Path("new"), neu);
    // A hard link is a second name for the same file, with nothing in the path to tell so.
    // Together with the symbolic link and the detour through "sub", it makes sure that files are
    // compared and not the spelling of their names.
    ASSERT_EQ(link(dir.Path("old").c_str(), dir.Path("old.link").c_str()), 0);
    ASSERT_EQ(symlink("new", dir.Path("new.symlink").c_str()), 0);
    mkdir(dir.Path("sub").c_str(), 0700);
    for (const std::string build : {"old", "new", "old.link", "new.symlink", "sub/../old"}) {
        const ProgramResult r = Deltagen(dir, {"old", "new", build});
        EXPECT_EQ(r.exitStatus, 10725 & 0xFF) << build;
        EXPECT_EQ(r.out.rfind(kBanner + "Loading OLD old (CRC 0x", 0), 0u) << r.out;
        // The 18 characters are the length of this ending. With the OLD line checked above and no
        // table line below, it places the refusal after both loads and before the search.
        EXPECT_EQ(r.out.substr(r.out.size() - 18), ", 100,000 bytes).\n") << r.out;
        EXPECT_EQ(r.out.find("Creating tables"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "\nERROR(@724): Can't open the 'build' file \"" + build +
                             "\" (Reason = #17 - \"" + strerror(EEXIST) + "\")\a\n");
        // Checked after every name, since a single write through any of them would spoil an input
        // for the names that follow.
        EXPECT_EQ(ReadFileBytes(dir.Path("old")), old) << build;
        EXPECT_EQ(ReadFileBytes(dir.Path("new")), neu) << build;
    }
    // The build file names OLD here as well, but NEW cannot be loaded, and that is the error
    // reported: the refusal has to wait until both files are in.
    const ProgramResult missing = Deltagen(dir, {"old", "missing", "old"});
    EXPECT_EQ(missing.exitStatus, ENOENT);
    EXPECT_EQ(missing.err, "\nERROR(@62): Can't open the file \"missing\" (DosRc = 2)\a\n");
    EXPECT_EQ(ReadFileBytes(dir.Path("old")), old);
    // A build file of the same name elsewhere is not an input.
    EXPECT_EQ(Deltagen(dir, {"old", "new", "sub/old"}).exitStatus, 0);
    // Nor may the messages go to the build file.
    const ProgramResult messages =
        RunProgram("/bin/sh", {"-c", "exec \"$0\" old new out.bld >out.bld", DELTAGEN_PATH},
                   dir.path, {}, {"DELTAGEN"});
    // The shell creates out.bld for the redirection before deltagen starts, so the build file's
    // name leads to the program's own standard output.
    EXPECT_EQ(messages.exitStatus, 10725 & 0xFF);
    EXPECT_EQ(messages.err,
              "\nERROR(@724): Can't open the 'build' file \"out.bld\" (Reason = #17 - \"" +
                  std::string(strerror(EEXIST)) + "\")\a\n");
    EXPECT_EQ(ToText(ReadFileBytes(dir.Path("out.bld"))).rfind(kBanner, 0), 0u)
        << "only the messages are in it";
}

// Pass 1 can outgrow the buffer on an ordinary pair: two DATA commands of 64 KiB or more, each with
// a 5-byte header, around a 7-byte MATCH describe NEW in 6 bytes more than one DATA does. The
// recovery then writes NEW as that one DATA.
TEST(Deltagen, AStreamLongerThanOneDataIsWrittenAsOneData) {
    ScratchDir dir;
    const Bytes old = {'A', 'B', 'C', 'D', 'E', 'F', 'G'};
    Bytes stretch = RandomBytes(65536, 6);
    // Reduces the stretch to the letters x, y and z. None of them is in OLD, so the only run the
    // two files share is the seven letters in the middle. Three letters also pack well, which is
    // why the file is compressed and has to be unpacked below.
    for (uint8_t& byte : stretch)
        byte = static_cast<uint8_t>('x' + byte % 3);
    const Bytes neu = Join({stretch, old, stretch});
    WriteFileBytes(dir.Path("old"), old);
    WriteFileBytes(dir.Path("new"), neu);
    const ProgramResult r = Deltagen(dir, {"old", "new", "out.bld"}, {"DELTAGEN=1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("Recovering from build buffer overflow...\n"), std::string::npos) << r.out;
    const Bytes file = ReadFileBytes(dir.Path("out.bld"));
    BuildFileHeader header;
    DecodeHeader(file.data(), &header);
    // The header tells how much room the unpacked commands need; with less, uncompress would
    // return an error instead of Z_OK.
    Bytes stream(header.uncompressedLength);
    uLongf produced = header.uncompressedLength;
    ASSERT_EQ(
        uncompress(stream.data(), &produced, file.data() + kHeaderSize, file.size() - kHeaderSize),
        Z_OK);
    // Skips the record and the stored name, "new" with its zero byte, which takes 4 bytes.
    const Bytes commands(stream.begin() + kImageRecordSize + 4, stream.end());
    const uint32_t length = static_cast<uint32_t>(neu.size());
    // The length follows the code with its low byte first: NEW has 2 * 65536 + 7 = 131079 bytes,
    // or 0x20007, stored as 07 00 02 00.
    const Bytes data = {0x05, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    // Nothing of the first attempt may remain: one DATA, the bytes of NEW and the end code are the
    // entire stream.
    EXPECT_EQ(commands, Join({data, neu, Bytes{0x03}}));
}

TEST(Deltagen, LargeFilesUseTheWideForms) {
    ScratchDir dir;
    // OLD above 16 MiB: a run found beyond offset 0xFFFFFF takes the 6-byte MATCH form.
    Bytes old = RandomBytes(17 << 20, 3);
    // NEW is 100 bytes of OLD taken from offset 0x1000005, just past the last offset that fits in
    // three bytes.
    const Bytes neu(old.begin() + (16 << 20) + 5, old.begin() + (16 << 20) + 105);
    WriteFileBytes(dir.Path("old"), old);
    WriteFileBytes(dir.Path("new"), neu);
    ASSERT_EQ(Deltagen(dir, {"old", "new", "out.bld"}, {"DELTAGEN=1"}).exitStatus, 0);
    const Bytes file = ReadFileBytes(dir.Path("out.bld"));
    BuildFileHeader header;
    DecodeHeader(file.data(), &header);
    // Zero means stored uncompressed, so the commands can be read straight from the file.
    ASSERT_EQ(header.uncompressedLength, 0u);
    const Bytes commands(file.begin() + kHeaderSize + kImageRecordSize + 4, file.end());
    // One MATCH and the end code: after 0x20 comes the offset in four bytes, low byte first (05 00
    // 00 01 is 0x01000005), then the length of 100 in one byte.
    EXPECT_EQ(commands, (Bytes{0x20, 0x05, 0x00, 0x00, 0x01, 100, 0x03}));
}
