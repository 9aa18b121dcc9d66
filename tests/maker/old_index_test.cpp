/*
 * Checks that the index chains positions of OLD under a key of two bytes, and that a walk along a
 * chain meets the lowest position first. The fixture owns its bytes, builds the index over them
 * and releases it at the end. The tests count chain entries, then ask FindCandidate for a run,
 * passing 0 to begin or an entry number to go on behind that entry.
 */
#include "maker/old_index.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// An index over `old`, released at the end of the test.
struct IndexFixture {
    explicit IndexFixture(Bytes bytes) : old(std::move(bytes)) {
        EXPECT_EQ(BuildIndex(ConsoleRun(), &index, old.data(), static_cast<uint32_t>(old.size()),
                             &figure),
                  0u);
    }
    ~IndexFixture() { ReleaseOldIndex(&index); }
    // Entry numbers start at 1 because 0 means none, so 0 must not be passed: it would wrap to an
    // index far outside the entries.
    uint32_t PositionOf(uint32_t entry) const { return index.entries[entry - 1].position; }
    Bytes old;
    OldIndex index;
    uint64_t figure = 0;
};

uint32_t ChainLength(const OldIndex& index, uint32_t key) {
    uint32_t n = 0;
    uint32_t last = 0;
    for (uint32_t e = index.buckets[key].head; e; e = index.entries[e - 1].next) {
        // `last` is the previous position plus 1, so a repeated position fails: 4 after 4 asks for
        // 5 >= 6.
        EXPECT_GE(index.entries[e - 1].position + 1, last + (n ? 1 : 0));  // ascending
        last = index.entries[e - 1].position + 1;
        n++;
    }
    return n;
}

}  // namespace

TEST(OldIndex, FigureAndEntriesFollowTheLengthOfOld) {
    IndexFixture five(ToBytes("abcde"));
    // The figure is 524288 plus 12 for each byte of OLD: 60 here, 1200 for the hundred bytes
    // below.
    EXPECT_EQ(five.figure, 524348u);
    EXPECT_EQ(FindCandidate(&five.index, ToBytes("abcdefg").data(), 7, 0), 0u);

    IndexFixture hundred(RandomBytes(100, 1));
    EXPECT_EQ(hundred.figure, 525488u);
    uint32_t entries = 0;
    for (uint32_t key = 0; key < kIndexBuckets; key++)
        entries += ChainLength(hundred.index, key);
    EXPECT_EQ(entries, 95u);
}

TEST(OldIndex, SixBytesOfOldHoldNoMatchOfSeven) {
    IndexFixture six(ToBytes("abcdef"));
    EXPECT_EQ(ChainLength(six.index, 'a' | 'b' << 8), 1u);
    EXPECT_EQ(FindCandidate(&six.index, ToBytes("abcdefg").data(), 7, 0), 0u);
}

TEST(OldIndex, RepeatedByteValueChainsEveryPositionInOrder) {
    IndexFixture same(Bytes(50, 'z'));
    // Fifty bytes give entries for positions 0 to 44, though a run of seven fits only up to 43.
    EXPECT_EQ(ChainLength(same.index, 'z' | 'z' << 8), 45u);
    const Bytes run(7, 'z');
    const uint32_t first = FindCandidate(&same.index, run.data(), 7, 0);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(same.PositionOf(first), 0u);
    // Behind the first comes the next position; behind the last, none.
    EXPECT_EQ(same.PositionOf(FindCandidate(&same.index, run.data(), 7, first)), 1u);
    uint32_t last = same.index.buckets['z' | 'z' << 8].tail;
    EXPECT_EQ(FindCandidate(&same.index, run.data(), 7, last), 0u);
}

TEST(OldIndex, SeventhByteDecidesAndTheLowerPositionWins) {
    //                     0123456789012345678901234567
    IndexFixture f(ToBytes("abcdefX....abcdefY....abcdefY..."));
    EXPECT_EQ(f.PositionOf(FindCandidate(&f.index, ToBytes("abcdefY").data(), 7, 0)), 11u);
    EXPECT_EQ(f.PositionOf(FindCandidate(&f.index, ToBytes("abcdefX").data(), 7, 0)), 0u);
    EXPECT_EQ(f.PositionOf(FindCandidate(&f.index, ToBytes("abcdefY..").data(), 9, 0)), 11u);
    // Ten bytes from position 22 end exactly at OLD's length of 32, so this still counts as room.
    EXPECT_EQ(f.PositionOf(FindCandidate(&f.index, ToBytes("abcdefY...").data(), 10, 12)), 22u);
}

// The walk stops at the first agreeing entry that lies too near the end of OLD, without looking
// further: an entry behind it could not hold the run either.
TEST(OldIndex, StopsAtTheFirstAgreeingEntryWithoutRoom) {
    IndexFixture f(ToBytes("abcdefQ...abcdef"));
    // Position 0 differs in the seventh byte; position 10 agrees for six, but 10 + 7 exceeds OLD's
    // 16 bytes.
    EXPECT_EQ(FindCandidate(&f.index, ToBytes("abcdefg").data(), 7, 0), 0u);
    EXPECT_EQ(f.PositionOf(FindCandidate(&f.index, ToBytes("abcdefQ").data(), 7, 0)), 0u);
}
