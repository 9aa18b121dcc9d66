// The output's CRC summed on a worker gives the CRC of the blocks in the order they were added,
// over several hand-overs, and whatever is still in the loop's list when it finishes.
#include "applier/background_crc.h"

#include <gtest/gtest.h>

#include "common/crc32.h"
#include "support/test_support.h"

namespace {

// Adds `bytes` in blocks of 1 to 97 bytes and returns the finished CRC.
uint32_t SumInBlocks(const Bytes& bytes, bool useThread) {
    BackgroundCrc sum;
    StartBackgroundCrc(&sum, CrcMark(0, kCrcStart), useThread);
    size_t at = 0;
    for (uint32_t step = 1; at < bytes.size(); step = step % 97 + 1) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(step, bytes.size() - at));
        AddToCrc(&sum, bytes.data() + at, length);
        at += length;
    }
    return CrcMark(FinishBackgroundCrc(&sum), kCrcFinish);
}

TEST(BackgroundCrc, GivesTheCrcOfTheBlocksInTheirOrder) {
    // About 2.5 lists of blocks, so that both lists are handed over and the last one is partial.
    const Bytes bytes = RandomBytes(kSpansPerList * 49 * 5 / 2, 81);
    const uint32_t expected = Crc32Block(bytes.data(), bytes.size());
    EXPECT_EQ(SumInBlocks(bytes, true), expected);
    EXPECT_EQ(SumInBlocks(bytes, false), expected);
    const Bytes exactlyTwoLists = RandomBytes(kSpansPerList * 2, 82);
    BackgroundCrc sum;
    StartBackgroundCrc(&sum, CrcMark(0, kCrcStart), true);
    for (size_t i = 0; i < exactlyTwoLists.size(); i++)
        AddToCrc(&sum, exactlyTwoLists.data() + i, 1);
    EXPECT_EQ(CrcMark(FinishBackgroundCrc(&sum), kCrcFinish),
              Crc32Block(exactlyTwoLists.data(), exactlyTwoLists.size()));
}

// Short blocks are gathered before they are summed; blocks around the gathering's size and above
// it are summed where they lie, in their turn.
TEST(BackgroundCrc, LongBlocksAmongShortOnes) {
    const uint32_t lengths[] = {5, 32768, 1, 32767, 2, 32769, 70000, 3, 16384, 16384, 16385, 7};
    const Bytes bytes = RandomBytes(300000, 84);
    for (const bool useThread : {true, false}) {
        BackgroundCrc sum;
        StartBackgroundCrc(&sum, CrcMark(0, kCrcStart), useThread);
        size_t at = 0;
        for (const uint32_t length : lengths) {
            AddToCrc(&sum, bytes.data() + at, length);
            at += length;
        }
        EXPECT_EQ(CrcMark(FinishBackgroundCrc(&sum), kCrcFinish), Crc32Block(bytes.data(), at))
            << "useThread " << useThread;
    }
}

// The command loop asks for the CRC so far when it stops early, and finishes again at its end.
TEST(BackgroundCrc, FinishingTwiceAndGoingOnWithoutTheWorker) {
    const Bytes bytes = RandomBytes(20000, 83);
    BackgroundCrc sum;
    StartBackgroundCrc(&sum, CrcMark(0, kCrcStart), true);
    for (size_t i = 0; i < 10000; i++)
        AddToCrc(&sum, bytes.data() + i, 1);
    const uint32_t half = FinishBackgroundCrc(&sum);
    EXPECT_EQ(CrcMark(half, kCrcFinish), Crc32Block(bytes.data(), 10000));
    EXPECT_EQ(FinishBackgroundCrc(&sum), half);
    AddToCrc(&sum, bytes.data() + 10000, 10000);
    EXPECT_EQ(CrcMark(FinishBackgroundCrc(&sum), kCrcFinish),
              Crc32Block(bytes.data(), bytes.size()));
}

}  // namespace
