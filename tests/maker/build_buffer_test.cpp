/*
 * Checks the buffer that holds a command stream while it is being built: its size, its appends,
 * the bytes of each command, and the fallback when it overflows. The fixture allocates a buffer of
 * a chosen size and releases it at scope end, and tests compare the bytes written so far with
 * exact expected ones. Small sizes force an overflow, or the flag is set by hand.
 */
#include "maker/build_buffer.h"

#include <gtest/gtest.h>

#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

struct BufferFixture {
    explicit BufferFixture(uint64_t size) {
        EXPECT_EQ(AllocateBuildBuffer(ConsoleRun(), &buffer, size), 0u);
    }
    ~BufferFixture() { ReleaseBuildBuffer(&buffer); }
    Bytes Stream() const { return Bytes(buffer.base, buffer.writePos); }
    BuildBuffer buffer;
};

}  // namespace

// With a 3-character name: 21 bytes of record, 3 + 1 for the name and its zero, 5 of DATA header,
// 1000 of data and 1 end byte make 1031.
TEST(BuildBuffer, SizeLeavesRoomForTheWholeOfNewAsOneDataCommand) {
    EXPECT_EQ(BuildBufferSize(1000, 3), 1031u);
}

TEST(BuildBuffer, AnAppendIsWholeOrNothingAndOverflowSticks) {
    BufferFixture f(10);
    EXPECT_EQ(AddToBuildBuffer(&f.buffer, "abcdefghij", 0), 0u);
    EXPECT_EQ(AddToBuildBuffer(&f.buffer, "abcdefgh", 8), 0u);
    EXPECT_EQ(AddToBuildBuffer(&f.buffer, "xyz", 3), 1u);  // two would fit; none is written
    EXPECT_EQ(f.Stream(), ToBytes("abcdefgh"));
    EXPECT_EQ(AddToBuildBuffer(&f.buffer, "x", 1), 1u);  // would fit, but the buffer has overflowed
    EXPECT_EQ(f.buffer.remaining, 2u);
    EXPECT_EQ(f.Stream(), ToBytes("abcdefgh"));

    BufferFixture exact(4);
    EXPECT_EQ(AddToBuildBuffer(&exact.buffer, "abcd", 4), 0u);
    EXPECT_EQ(exact.buffer.remaining, 0u);
    EXPECT_EQ(AddToBuildBuffer(&exact.buffer, "", 0), 0u);
    EXPECT_EQ(AddToBuildBuffer(&exact.buffer, "e", 1), 1u);
}

TEST(BuildBuffer, DataHeaderMayStayWhenItsBytesDoNotFit) {
    // The one-byte header fits and leaves 2 bytes, too few for the 4 of data, so 0x83 (0x80 +
    // length - 1) stands alone.
    BufferFixture f(3);
    EXPECT_EQ(AddDataCommand(&f.buffer, ToBytes("abcd").data(), 4), 1u);
    EXPECT_EQ(f.Stream(), (Bytes{0x83}));
    EXPECT_EQ(f.buffer.overflow, 1u);
}

TEST(BuildBuffer, DebugLinesForEveryCommand) {
    // The switch is global, so it is cleared below before the checks, or later tests would print
    // listings too.
    Switches.listing = true;
    BufferFixture f(100);
    BeginCapture();
    AddDataCommand(&f.buffer, ToBytes("abc").data(), 3);
    AddMatchCommand(&f.buffer, 0x123456, 300);
    AddEndCommand(&f.buffer);
    const Captured c = EndCapture();
    Switches.listing = false;
    EXPECT_EQ(c.out,
              "DEBUG: DATA (82) - Length 4 (Header 1, Data 3)\n"
              "DEBUG: MATCH(11) - Length 5 (for 300 bytes data)\n");
    // Offset 0x123456 is stored as its top byte 12, then 56 34, low byte first; 2C is the low byte
    // of 300 (0x12C). The end command adds 03 but prints no line.
    EXPECT_EQ(f.Stream(), (Bytes{0x82, 'a', 'b', 'c', 0x11, 0x12, 0x56, 0x34, 0x2C, 0x03}));
}

// Pass 1 can never outgrow the buffer, so the recovery is driven here by hand: whatever pass 1
// appended is thrown away and NEW becomes one DATA command.
TEST(BuildBuffer, RecoveryDescribesNewAsOneDataCommand) {
    const Bytes neu = RandomBytes(70000, 4);
    BufferFixture f(BuildBufferSize(70000, 1));
    const ImageRecord record = {2, 1, 2, 70000, 4, 5, 6};
    AddImageAndName(&f.buffer, record, "n");
    // Taken after the record and name, so recovery keeps those 23 bytes and drops the MATCH
    // appended next.
    const BuildBuffer saved = f.buffer;
    AddMatchCommand(&f.buffer, 0, 100);
    f.buffer.overflow = 1;
    BeginCapture();
    EXPECT_EQ(RecoverFromOverflow(&f.buffer, saved, neu.data(), 70000), 0u);
    EXPECT_EQ(EndCapture().out, "Recovering from build buffer overflow...\n");
    const Bytes stream = f.Stream();
    ASSERT_EQ(stream.size(), 21u + 2 + 5 + 70000 + 1);
    // The length 70000 is 0x00011170, stored low byte first in the four bytes after 05.
    EXPECT_EQ(Bytes(stream.begin() + 21, stream.begin() + 28),
              (Bytes{'n', 0, 0x05, 0x70, 0x11, 0x01, 0x00}));
    EXPECT_EQ(Bytes(stream.begin() + 28, stream.end() - 1), neu);
    EXPECT_EQ(stream.back(), 0x03);
}

TEST(BuildBuffer, RecoveryThatDoesNotFitIsReported) {
    const Bytes neu = RandomBytes(100, 4);
    BufferFixture f(50);
    // Recovery restarts from an empty buffer here, yet 100 bytes of data cannot fit in 50.
    const BuildBuffer saved = f.buffer;
    f.buffer.overflow = 1;
    BeginCapture();
    EXPECT_EQ(RecoverFromOverflow(&f.buffer, saved, neu.data(), 100), 10682u);
    EXPECT_EQ(EndCapture().err,
              "\nERROR(@681): Failed trying to recover from a build buffer overflow, probably a "
              "bug I'm afraid!\a\n");
}
