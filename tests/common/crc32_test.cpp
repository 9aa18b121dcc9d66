#include "common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

using namespace delta;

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

namespace {

constexpr CrcMethod kMethods[] = {CrcMethod::Tables, CrcMethod::Folding};

const char* NameOf(CrcMethod method) {
    return method == CrcMethod::Tables ? "tables" : "folding";
}

// zlib's running value is the complement of the register that Crc32Update carries.
uint32_t ZlibContinue(uint32_t zlibValue, const uint8_t* bytes, size_t count) {
    return static_cast<uint32_t>(crc32(zlibValue, bytes, static_cast<uInt>(count)));
}

}  // namespace

// Folding takes over at 64 bytes, runs four lanes per 64 and single chunks per 16, and leaves a
// tail below 16 to the tables: every length up to 300 at every alignment within 16 passes through
// each of those steps and their joins, with a CRC in progress that is not the start value.
TEST(Crc32, EachMethodMatchesZlibAtEveryShortLengthAndAlignment) {
    const Bytes data = RandomBytes(300 + 16, 11);
    std::mt19937 generator(12);
    for (CrcMethod method : kMethods) {
        for (size_t start = 0; start < 16; start++) {
            for (size_t length = 0; length <= 300; length++) {
                const uint32_t before = generator();
                const uint8_t* p = data.data() + start;
                EXPECT_EQ(~Crc32UpdateBy(method, ~before, p, length),
                          ZlibContinue(before, p, length))
                    << NameOf(method) << " start " << start << " length " << length;
            }
        }
    }
}

// Long runs in a few pieces cut at random points, as the applier hands over its blocks.
TEST(Crc32, EachMethodMatchesZlibOverRandomPieces) {
    const Bytes data = RandomBytes(100'000 + 64, 13);
    std::mt19937 generator(14);
    for (CrcMethod method : kMethods) {
        for (int trial = 0; trial < 100; trial++) {
            const size_t start = generator() % 64;
            const size_t length = generator() % 100'001;
            std::vector<size_t> cuts = {0, length};
            for (uint32_t c = generator() % 4; c > 0; c--)
                cuts.push_back(generator() % (length + 1));
            std::sort(cuts.begin(), cuts.end());
            const uint8_t* p = data.data() + start;
            uint32_t crc = CrcMark(0, kCrcStart);
            for (size_t i = 1; i < cuts.size(); i++)
                crc = Crc32UpdateBy(method, crc, p + cuts[i - 1], cuts[i] - cuts[i - 1]);
            EXPECT_EQ(CrcMark(crc, kCrcFinish), ZlibContinue(0, p, length))
                << NameOf(method) << " start " << start << " length " << length;
        }
    }
}

#if defined(__x86_64__)
// Otherwise the tests above would pass on a CPU with carry-less multiplication without ever
// folding.
TEST(Crc32, FoldsWhereTheCpuCan) {
    __builtin_cpu_init();
    EXPECT_EQ(CrcCanFold(), __builtin_cpu_supports("pclmul") != 0);
}
#endif

// Joining the CRCs of the two sides of any cut gives the CRC of the whole, for cuts at the ends,
// second parts of every short length and of several MiB, where the shift takes many squarings.
TEST(Crc32, CombiningTheTwoSidesOfACutGivesTheWhole) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(5u << 20);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    const uint32_t whole = Crc32Block(bytes.data(), bytes.size());
    std::vector<size_t> cuts = {0, 1, bytes.size() - 1, bytes.size(), 3u << 20};
    for (size_t tail = 2; tail <= 70; tail++)
        cuts.push_back(bytes.size() - tail);
    for (int i = 0; i < 20; i++)
        cuts.push_back(random() % bytes.size());
    for (const size_t cut : cuts) {
        const uint32_t first = Crc32Block(bytes.data(), cut);
        const uint32_t second = Crc32Block(bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(Crc32Combine(first, second, bytes.size() - cut), whole) << "cut at " << cut;
    }
}

// Lengths past 4 GiB are shifted like any other: zlib, which joins CRCs the same way, agrees.
TEST(Crc32, CombiningAgreesWithZlibForLongSecondParts) {
    for (const uint64_t length :
         {uint64_t{1} << 32, (uint64_t{1} << 32) + 12345, uint64_t{7} << 33}) {
        EXPECT_EQ(Crc32Combine(0x12345678u, 0x9ABCDEF0u, length),
                  crc32_combine64(0x12345678u, 0x9ABCDEF0u, static_cast<z_off64_t>(length)))
            << length;
    }
}
