// Build files of format level 3 through the built programs: the options that ask for them, the
// file deltaply applies with its usual lines, the listing of its sections, and a damaged one that
// leaves the target as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

ProgramResult Deltagen(const std::string& dir, const std::vector<std::string>& args) {
    return RunProgram(DELTAGEN_PATH, args, dir, {}, {"DELTAGEN"});
}

ProgramResult Deltaply(const std::string& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return RunProgram(DELTAPLY_PATH, args, dir, env, {"DELTAPLY"});
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Code in miniature that moved: 4-byte words, one in eight an address into OLD that grows by the
// same amount in NEW, where 1,000 bytes were put in near the start.
struct MovedCode {
    ScratchDir dir;
    Bytes oldBytes;
    Bytes newBytes;
    MovedCode() {
        const Bytes words = RandomBytes(200'000, 21);
        for (size_t at = 0; at + 4 <= words.size(); at += 4) {
            Bytes word(words.begin() + static_cast<long>(at),
                       words.begin() + static_cast<long>(at) + 4);
            const bool address = at % 32 == 0;
            oldBytes.insert(oldBytes.end(), word.begin(), word.end());
            if (address)
                word[1] = static_cast<uint8_t>(word[1] + 4);  // 1,024 bytes further on
            newBytes.insert(newBytes.end(), word.begin(), word.end());
        }
        const Bytes inserted = RandomBytes(1000, 22);
        newBytes.insert(newBytes.begin() + 5000, inserted.begin(), inserted.end());
        WriteFileBytes(dir.Path("old"), oldBytes);
        WriteFileBytes(dir.Path("new"), newBytes);
    }
};

// Where the section table starts: after the header, the image record and the name "new".
constexpr size_t kTableAt = 37 + 21 + 4;

}  // namespace

TEST(Level3, EveryWayOfAskingMakesTheSameFileThatDeltaplyApplies) {
    MovedCode pair;
    const ProgramResult made = Deltagen(pair.dir.path, {"-3", "old", "new", "a.bld"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_TRUE(Contains(made.out,
                         "Pass 2 - Copies with differences, in sections compressed by "
                         "LZMA2.\n"))
        << made.out;
    const Bytes build = ReadFileBytes(pair.dir.Path("a.bld"));
    ASSERT_GT(build.size(), kTableAt);
    EXPECT_EQ(build[19], 3);
    EXPECT_EQ(build[20], 0);
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"-q", "--level", "3", "old", "new", "b.bld"},
          {"-q", "--level=3", "old", "new", "b.bld"},
          {"-q", "-2", "--level", "3", "old", "new", "b.bld"}}) {
        const ProgramResult again = Deltagen(pair.dir.path, asked);
        ASSERT_EQ(again.exitStatus, 0) << again.err;
        EXPECT_TRUE(ReadFileBytes(pair.dir.Path("b.bld")) == build) << asked[1];
    }
    const ProgramResult piped = Deltagen(pair.dir.path, {"-q", "-3", "old", "new", "-"});
    EXPECT_EQ(piped.exitStatus, 0) << piped.err;
    EXPECT_TRUE(ToBytes(piped.out) == build);

    const ProgramResult applied = Deltaply(pair.dir.path, {"a.bld", "old", "result"});
    EXPECT_EQ(applied.exitStatus, 0) << applied.err;
    EXPECT_EQ(applied.err, "");
    EXPECT_TRUE(Contains(
        applied.out,
        "Created \"result\" (" + std::to_string(pair.newBytes.size()) + " bytes long with CRC"))
        << applied.out;
    EXPECT_TRUE(ReadFileBytes(pair.dir.Path("result")) == pair.newBytes);

    // Level 2 as before: -2 and --level 2 are the default's bytes, and a larger file here.
    ASSERT_EQ(Deltagen(pair.dir.path, {"-q", "old", "new", "two.bld"}).exitStatus, 0);
    const Bytes two = ReadFileBytes(pair.dir.Path("two.bld"));
    EXPECT_EQ(two[19], 2);
    for (const std::string option : {"-2", "--level=2"}) {
        ASSERT_EQ(Deltagen(pair.dir.path, {"-q", option, "old", "new", "c.bld"}).exitStatus, 0);
        EXPECT_TRUE(ReadFileBytes(pair.dir.Path("c.bld")) == two) << option;
    }
    EXPECT_LT(build.size() * 2, two.size());
}

TEST(Level3, OtherLevelsAreRefusedBeforeAnythingIsWritten) {
    MovedCode pair;
    const ProgramResult four = Deltagen(pair.dir.path, {"-q", "--level", "4", "old", "new", "b"});
    EXPECT_EQ(four.exitStatus, 10834 & 255);
    EXPECT_EQ(four.err,
              "\nERROR(@833): Can't make build files of format level 4 (only 2 and 3)\a\n");
    const ProgramResult word = Deltagen(pair.dir.path, {"-q", "--level", "x", "old", "new", "b"});
    EXPECT_EQ(word.exitStatus, 10818 & 255);
    const ProgramResult missing = Deltagen(pair.dir.path, {"-q", "old", "new", "b", "--level"});
    EXPECT_EQ(missing.exitStatus, 10818 & 255);
    EXPECT_FALSE(FileExists(pair.dir.Path("b")));
}

TEST(Level3, TheListingShowsTheSectionsAndEachCommand) {
    MovedCode pair;
    ASSERT_EQ(Deltagen(pair.dir.path, {"-q", "-3", "old", "new", "a.bld"}).exitStatus, 0);
    const ProgramResult listed = Deltaply(pair.dir.path, {"--list", "--verbose", "a.bld"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    for (const char* line :
         {"  format level         3\n", "  commands             ", "  differences          ",
          "  literals             ", "  ADD commands         ", "  LITERAL commands     ",
          " LITERAL (0x01)\n", "  ADD     (0x0"})
        EXPECT_TRUE(Contains(listed.out, line)) << line << "\n" << listed.out;
    // A DEBUG line per command code as the run replays them.
    const ProgramResult debug = Deltaply(pair.dir.path, {"a.bld", "old", "result"}, {"DELTAPLY=1"});
    EXPECT_EQ(debug.exitStatus, 0) << debug.err;
    EXPECT_TRUE(Contains(debug.out, "DEBUG: Found Code 0x01")) << debug.out;
    EXPECT_TRUE(Contains(debug.out, "DEBUG: Found Code 0x00")) << debug.out;
}

// A section whose table claims a byte more than its stream gives: the run reports the damaged
// section before it says anything of OLD, and the target and its folder stay as they were.
TEST(Level3, ADamagedSectionLeavesTheTargetAsItWas) {
    MovedCode pair;
    ASSERT_EQ(Deltagen(pair.dir.path, {"-q", "-3", "old", "new", "a.bld"}).exitStatus, 0);
    Bytes build = ReadFileBytes(pair.dir.Path("a.bld"));
    const size_t differencesPlainLength = kTableAt + 18 + 2;
    ASSERT_EQ(build[kTableAt + 18] & 1, 1) << "the differences are compressed";
    build[differencesPlainLength]++;
    WriteFileBytes(pair.dir.Path("damaged.bld"), build);
    const ProgramResult r = Deltaply(pair.dir.path, {"damaged.bld", "old", "old"});
    EXPECT_EQ(r.exitStatus, 10220 & 255);
    EXPECT_TRUE(Contains(r.err,
                         "ERROR(@219): Could not uncompress the differences section of the "
                         "build file into its "))
        << r.err;
    EXPECT_FALSE(Contains(r.out, "Loading the OLD file")) << r.out;
    EXPECT_TRUE(ReadFileBytes(pair.dir.Path("old")) == pair.oldBytes);
    EXPECT_FALSE(FileExists(pair.dir.Path("old.(T)")));
}
