#include "maker/overlapped_compression.h"

#include <gtest/gtest.h>

#include <random>

#include "maker/build_file_writer.h"
#include "support/test_support.h"

namespace {

// Commands of three kinds: incompressible, highly repetitive, and between the two.
Bytes Mixed(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) {
        const size_t region = i / 300000 % 3;
        bytes[i] = region == 0   ? static_cast<uint8_t>(random())
                   : region == 1 ? static_cast<uint8_t>(i % 7)
                                 : static_cast<uint8_t>("the quick brown fox "[random() % 20]);
    }
    return bytes;
}

Bytes OneCall(const Bytes& commands) {
    Bytes out(commands.size() * 2 + 1024);
    uint64_t length = out.size();
    EXPECT_EQ(CompressBlock(out.data(), &length, commands.data(), commands.size()), 0);
    out.resize(length);
    return out;
}

// Publishes the commands `step` bytes at a time, as pass 1 would, and finishes the stream.
Bytes Overlapped(const Bytes& commands, uint64_t bound, uint64_t step) {
    OverlappedCompression oc;
    EXPECT_TRUE(StartOverlappedCompression(&oc, commands.data(), bound));
    for (uint64_t at = step; at < commands.size(); at += step)
        PublishCommands(&oc, at);
    uint64_t compressed = 0;
    EXPECT_TRUE(FinishOverlappedCompression(&oc, commands.size(), &compressed));
    Bytes out(oc.output, oc.output + compressed);
    EndOverlappedCompression(&oc);
    return out;
}

}  // namespace

// zlib's stream must not depend on how the input arrives: the build file holds what one call
// makes, however pass 1 happened to hand the commands over, and whether or not the memory bound
// held the compression back until the end.
TEST(OverlappedCompression, MakesTheBytesOfOneCall) {
    struct Case {
        size_t size;
        uint64_t step;
        uint64_t extraBound;  // beyond the commands' own size
    } const cases[] = {
        {1, 1, 1u << 30},
        {5000, 7, 1u << 30},
        {3000001, 1000, 1u << 30},
        {3000001, 262144, 1u << 30},
        {3000001, 3000001, 1u << 30},
        {2500000, 65537, 0},
        {4000000, 100000, 6u << 20},
    };
    for (const Case& c : cases) {
        const Bytes commands = Mixed(c.size, static_cast<uint32_t>(c.size));
        EXPECT_EQ(Overlapped(commands, c.size + c.extraBound, c.step), OneCall(commands))
            << c.size << " bytes, published " << c.step << " at a time";
    }
}

// A run that ends early (the buffer overflowed, or pass 1 failed) stops the thread wherever it is.
TEST(OverlappedCompression, StopsWhenNoLongerWanted) {
    const Bytes commands = Mixed(2000000, 5);
    for (uint64_t published : {0ull, 1000000ull, 2000000ull}) {
        OverlappedCompression oc;
        ASSERT_TRUE(StartOverlappedCompression(&oc, commands.data(), uint64_t{1} << 30));
        PublishCommands(&oc, published);
        EndOverlappedCompression(&oc);
        EXPECT_EQ(oc.output, nullptr);
        EXPECT_FALSE(oc.running);
        EndOverlappedCompression(&oc);
    }
}
