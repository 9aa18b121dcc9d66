// The greedy search's outcomes, read back as the command stream it appends.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/build_format.h"
#include "maker/build_buffer.h"
#include "maker/difference_search.h"
#include "maker/old_index.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// One decoded command in a form the tests can write down, such as {M, 0, 7} or {D, 0, 6}.
struct Cmd {
    CommandKind kind;
    uint32_t offset;  // MATCH only
    uint32_t length;
    // A DATA command has no offset, so the offset counts only between matches and an expected DATA
    // may carry any value there.
    bool operator==(const Cmd& o) const {
        return kind == o.kind && length == o.length &&
               (kind != CommandKind::Match || offset == o.offset);
    }
};

// Lets a failed comparison print the commands as MATCH(0,7) instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Cmd& c) {
    return os << (c.kind == CommandKind::Match ? "MATCH(" : "DATA(") << c.offset << "," << c.length
              << ")";
}

// Runs the search over old/new with the literal index; returns the commands and their bytes.
std::vector<Cmd> Search(const Bytes& old, const Bytes& neu, Bytes* stream = nullptr) {
    OldIndex index;
    uint64_t figure;
    EXPECT_EQ(
        BuildIndex(ConsoleRun(), &index, old.data(), static_cast<uint32_t>(old.size()), &figure),
        0u);
    // The switch is global, so its value is kept and put back for the tests that run later in the
    // same process.
    const bool wasEnabled = Switches.progressBar;
    Switches.progressBar = false;
    BuildBuffer buffer;
    EXPECT_EQ(AllocateBuildBuffer(ConsoleRun(), &buffer,
                                  BuildBufferSize(static_cast<uint32_t>(neu.size()), 0)),
              0u);
    RunSearchLoop({FindNextLiteralMatch, &index},
                  {const_cast<uint8_t*>(neu.data()), static_cast<uint32_t>(neu.size()), false},
                  &buffer);
    Switches.progressBar = wasEnabled;
    std::vector<Cmd> commands;
    // Reads the commands back until the write position. Each step passes the code byte, its
    // operands and, for DATA, the literal bytes that follow, so a wrong operand size would misread
    // all that comes after.
    const uint8_t* p = buffer.base;
    const uint8_t* end = buffer.writePos;
    while (p < end) {
        const CommandForm form = ClassifyCode(*p);
        const Command c = DecodeCommand(*p, p + 1);
        commands.push_back({c.kind, c.offset, c.length});
        p += 1 + form.operandSize + (c.kind == CommandKind::Data ? c.length : 0);
    }
    // The bytes must be copied before the buffer is released.
    if (stream)
        *stream = Bytes(buffer.base, buffer.writePos);
    ReleaseBuildBuffer(&buffer);
    ReleaseOldIndex(&index);
    return commands;
}

constexpr CommandKind D = CommandKind::Data;
constexpr CommandKind M = CommandKind::Match;

}  // namespace

TEST(Search, ShortNewIsOneDataCommand) {
    // Each NEW is a prefix of OLD, yet a run of one to six bytes is too short for a match.
    for (size_t n = 1; n <= 6; n++) {
        EXPECT_EQ(Search(ToBytes("abcdefghij"), ToBytes(std::string("abcdef").substr(0, n))),
                  (std::vector<Cmd>{{D, 0, static_cast<uint32_t>(n)}}));
    }
}

TEST(Search, SevenBytesAtTheStartOfOld) {
    EXPECT_EQ(Search(ToBytes("abcdefghij"), ToBytes("abcdefg")), (std::vector<Cmd>{{M, 0, 7}}));
}

TEST(Search, IdenticalFilesAreOneMatch) {
    const Bytes data = RandomBytes(1000, 11);
    Bytes stream;
    EXPECT_EQ(Search(data, data, &stream), (std::vector<Cmd>{{M, 0, 1000}}));
    // A thousand bytes of NEW shrink to one command of five bytes.
    EXPECT_EQ(stream, (Bytes{0x13, 0x00, 0x00, 0x00, 0xE8}));
}

TEST(Search, OneChangedByteSplitsTheMatch) {
    const Bytes old = RandomBytes(5000, 5);
    Bytes neu = old;
    // Flipping all bits makes sure the byte really changes. The match behind it resumes at 1235 in
    // both files, and 1234 + 1 + 3765 gives back 5000.
    neu[1234] ^= 0xFF;
    EXPECT_EQ(Search(old, neu), (std::vector<Cmd>{{M, 0, 1234}, {D, 0, 1}, {M, 1235, 3765}}));
}

TEST(Search, LongestRunWinsAndTiesGoToTheLowestOffset) {
    Bytes old = RandomBytes(1000, 9);
    const Bytes run = RandomBytes(12, 10);
    // A 10-byte agreement at 100 and 500: offset 100 wins.
    std::copy(run.begin(), run.begin() + 10, old.begin() + 100);
    std::copy(run.begin(), run.begin() + 10, old.begin() + 500);
    // The byte behind each copy is made to differ from the run, so both copies agree for exactly
    // ten bytes and neither can win by length.
    old[110] = old[510] = static_cast<uint8_t>(run[10] ^ 1);
    Bytes neu(run.begin(), run.begin() + 11);
    neu.push_back(static_cast<uint8_t>(run[11] ^ 0x55));
    EXPECT_EQ(Search(old, neu)[0], (Cmd{M, 100, 10}));
    // Nine bytes at 100, twelve at 700: the longer one wins.
    std::copy(run.begin(), run.end(), old.begin() + 700);
    // Cuts the copy at 100 down to nine bytes; the one at 500 still has ten, so the twelve at 700
    // beat both.
    old[109] = static_cast<uint8_t>(run[9] ^ 1);
    EXPECT_EQ(Search(old, run)[0], (Cmd{M, 700, 12}));
}

TEST(Search, TheFirstPositionWithAMatchWinsOverALongerOneBehindIt) {
    //                     0         1         2
    //                     0123456789012345678901234567890
    const Bytes old = ToBytes("ABCDEFGxxxxBCDEFGHIJKLMNOPQRSTU");
    // Position 1 would begin a run of 20 bytes, but position 0 already has one of 7.
    const Bytes neu = ToBytes("ABCDEFGHIJKLMNOPQRSTU");
    // The first match stops at seven because OLD goes on with x where NEW has H. The search
    // resumes at position 7, and H to U stand at offset 17 of OLD: 7 + 14 makes the 21 bytes of
    // NEW.
    EXPECT_EQ(Search(old, neu), (std::vector<Cmd>{{M, 0, 7}, {M, 17, 14}}));
}

TEST(Search, MatchesAreCutOffAtTheEndOfOld) {
    const Bytes old = ToBytes("..........abcdefghij");
    const Bytes neu = ToBytes("abcdefghijklmnop");
    // OLD ends after j, so the match has ten bytes and the remaining six, k to p, become DATA.
    EXPECT_EQ(Search(old, neu), (std::vector<Cmd>{{M, 10, 10}, {D, 0, 6}}));
}

TEST(Search, NoMatchAnywhereIsOneDataCommand) {
    // About six million pairs of positions against 2^56 possible runs of seven bytes make a chance
    // match practically impossible.
    EXPECT_EQ(Search(RandomBytes(3000, 1), RandomBytes(2000, 2)), (std::vector<Cmd>{{D, 0, 2000}}));
}
