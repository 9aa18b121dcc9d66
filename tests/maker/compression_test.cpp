#include <gtest/gtest.h>
#include <zlib.h>

#include "common/dos.h"
#include "maker/build_file_writer.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// Runs the compression decision on a copy of `commands` held in a block of its own.
uint32_t Compress(const Bytes& commands, Bytes* result) {
    Bytes copy = commands;
    uint64_t length = copy.size();
    uint32_t before;
    EXPECT_EQ(CompressBuildCommands(ConsoleRun(), copy.data(), &length, &before), 0u);
    *result = Bytes(copy.begin(), copy.begin() + static_cast<long>(length));
    return before;
}

}  // namespace

TEST(Compression, ShorterZlibFormReplacesTheCommands) {
    const Bytes commands(5000, 'a');
    Bytes result;
    EXPECT_EQ(Compress(commands, &result), 5000u);
    ASSERT_GE(result.size(), 6u);
    EXPECT_EQ(result[0], 0x78);
    EXPECT_EQ(result[1], 0xDA);
    Bytes back(5000);
    uLongf backLength = back.size();
    ASSERT_EQ(uncompress(back.data(), &backLength, result.data(), result.size()), Z_OK);
    EXPECT_EQ(back, commands);
}

TEST(Compression, IncompressibleCommandsStayAsTheyAre) {
    const Bytes commands = RandomBytes(3000, 8);
    Bytes result;
    EXPECT_EQ(Compress(commands, &result), 0u);
    EXPECT_EQ(result, commands);
}

// Output exactly as long as the input does not count as shorter, nor does output that does not
// fit: the capacity is the input's length.
TEST(Compression, CompressBlockRefusesOutputThatDoesNotFit) {
    const Bytes source = RandomBytes(100, 1);
    Bytes destination(100);
    uint64_t capacity = destination.size();
    EXPECT_EQ(CompressBlock(destination.data(), &capacity, source.data(), source.size()),
              Z_BUF_ERROR);
    uint64_t exact = 0;
    {
        Bytes roomy(200);
        exact = roomy.size();
        ASSERT_EQ(CompressBlock(roomy.data(), &exact, source.data(), source.size()), Z_OK);
    }
    Bytes fitted(exact);
    uint64_t capacity2 = exact;
    EXPECT_EQ(CompressBlock(fitted.data(), &capacity2, source.data(), source.size()), Z_OK);
    EXPECT_EQ(capacity2, exact);
}
