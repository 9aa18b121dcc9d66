#include "maker/overlapped_compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "common/build_format.h"
#include "common/dos.h"
#include "maker/build_file_writer.h"
#include "support/host_faults.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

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
    EXPECT_TRUE(
        StartOverlappedCompression(ConsoleRun(), &oc, commands.data(), bound, commands.size()));
    for (uint64_t at = step; at < commands.size(); at += step)
        PublishCommands(&oc, at, at);
    uint64_t compressed = 0;
    EXPECT_EQ(FinishOverlappedCompression(&oc, commands.size(), &compressed),
              OverlapResult::Compressed);
    Bytes out(oc.output, oc.output + compressed);
    ReleaseOverlappedCompression(&oc);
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
        ASSERT_TRUE(StartOverlappedCompression(ConsoleRun(), &oc, commands.data(),
                                               uint64_t{1} << 30, commands.size()));
        PublishCommands(&oc, published, published);
        ReleaseOverlappedCompression(&oc);
        EXPECT_EQ(oc.output, nullptr);
        EXPECT_FALSE(oc.running);
        ReleaseOverlappedCompression(&oc);
    }
}

// While pass 1 runs, the compressed bytes may only take the room that the matches have saved: pass
// 1 may still write a byte of commands, and a little more, for every byte of NEW not yet described.
TEST(OverlappedCompression, CompressesDuringPass1OnlyInTheRoomTheMatchesSaved) {
    constexpr uint64_t kMiB = uint64_t{1} << 20;
    constexpr uint64_t kNew = 100 * kMiB;
    constexpr uint64_t kBound = kNew + 100;  // the build buffer: NEW, the name and a few bytes
    struct Case {
        const char* what;
        uint64_t published, described, compressed;
        bool fits;
    } const cases[] = {
        {"nothing saved yet", 0, 0, 0, false},
        {"all DATA so far", 50 * kMiB, 50 * kMiB, 0, false},
        {"commands half as long as what they describe", 25 * kMiB, 50 * kMiB, 10 * kMiB, true},
        {"the compressed bytes take more than was saved", 25 * kMiB, 50 * kMiB, 24 * kMiB, false},
        {"almost all described by a few matches", kMiB, kNew - kMiB, 0, true},
        {"a stream at the buffer's end, with NEW left", kBound - 10, kNew / 2, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitsBesidePass1(kBound, c.published, c.described, kNew, c.compressed, 256 << 10),
                  c.fits)
            << c.what;
    }
}

// When the thread's stream outgrows its block, which is as large as the commands, one call could
// not have made them shorter either: the commands are stored as they are, without compressing them
// a second time in a second block.
TEST(OverlappedCompression, CommandsThatDoNotCompressAreNotCompressedAgain) {
    const Bytes commands = RandomBytes(3 << 20, 31);
    ScratchDir dir;
    const std::string build = dir.Path("b.bld");
    void* block;
    ASSERT_EQ(DosAllocMem(&block, commands.size()), 0u);
    memcpy(block, commands.data(), commands.size());
    auto* bytes = static_cast<uint8_t*>(block);
    OverlappedCompression oc;
    ASSERT_TRUE(
        StartOverlappedCompression(ConsoleRun(), &oc, bytes, commands.size(), commands.size()));
    PublishCommands(&oc, commands.size() / 2, commands.size() / 2);
    ClearHostFault();
    EXPECT_EQ(CompressAndWriteBuildFile(ConsoleRun(), {build.c_str(), nullptr, nullptr}, bytes,
                                        commands.size(), commands.size(), &oc),
              0u);
    EXPECT_EQ(HostCallCount(HostCall::DosAllocMem), 1u) << "only the build file's stream buffer";
    EXPECT_EQ(oc.output, nullptr);
    const Bytes written = ReadFileBytes(build);
    ASSERT_EQ(written.size(), kHeaderSize + commands.size());
    BuildFileHeader header;
    DecodeHeader(written.data(), &header);
    EXPECT_EQ(header.uncompressedLength, 0u);
    EXPECT_TRUE(std::equal(commands.begin(), commands.end(), written.begin() + kHeaderSize));
}
