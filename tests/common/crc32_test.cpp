#include "common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/test_support.h"

TEST(Crc32, KnownValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    };
    for (const Case& c : {Case{"", 0x00000000u}, Case{"123456789", 0xCBF43926u},
                          Case{"a", 0xE8B7BE43u}, Case{"abc", 0x352441C2u}}) {
        EXPECT_EQ(Crc32Block(c.text.data(), c.text.size()), c.crc) << c.text;
    }
}

TEST(Crc32, TableEntries) {
    EXPECT_EQ(CrcTable[0], 0x00000000u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[128], 0xEDB88320u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, Marks) {
    for (uint32_t v : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        EXPECT_EQ(CrcMark(v, 'I'), 0xFFFFFFFFu);
        EXPECT_EQ(CrcMark(v, 'T'), ~v);
    }
}

// The sliced computation must agree with zlib's over every length and alignment, and pieces of any
// size, empty ones included, must give the value of the whole.
TEST(Crc32, MatchesZlibInPiecesOfAnySize) {
    const Bytes data = RandomBytes(4099, 7);
    for (size_t start = 0; start < 9; start++) {
        for (size_t length : {0ul, 1ul, 7ul, 8ul, 9ul, 63ul, 4090ul}) {
            const uint32_t expected =
                static_cast<uint32_t>(crc32(0, data.data() + start, static_cast<uInt>(length)));
            EXPECT_EQ(Crc32Block(data.data() + start, length), expected);
        }
    }
    const uint32_t whole = Crc32Block(data.data(), data.size());
    for (size_t cut1 : {0ul, 1ul, 13ul, 2048ul}) {
        for (size_t cut2 : {cut1, cut1 + 5, 4098ul}) {
            uint32_t crc = CrcMark(0, 'I');
            crc = Crc32Update(crc, data.data(), cut1);
            crc = Crc32Update(crc, data.data() + cut1, 0);
            crc = Crc32Update(crc, data.data() + cut1, cut2 - cut1);
            crc = Crc32Update(crc, data.data() + cut2, data.size() - cut2);
            EXPECT_EQ(CrcMark(crc, 'T'), whole) << cut1 << " " << cut2;
        }
    }
}
