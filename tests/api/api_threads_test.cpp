// A make on many threads tells what one thread tells: the same build file, the same DEBUG lines
// in the same order, the same progress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_test_support.h"

using namespace api_test;

namespace {

struct Told {
    std::vector<std::string> lines;
    std::vector<std::string> progress;
};

void Line(void* told, const char* line) {
    static_cast<Told*>(told)->lines.emplace_back(line);
}

void Step(void* told, delta_progress_stage stage, uint64_t done, uint64_t total) {
    static_cast<Told*>(told)->progress.push_back(
        std::to_string(stage) + ":" + std::to_string(done) + "/" + std::to_string(total));
}

// A make of the pair on `threads` threads, with DEBUG lines or with progress.
Bytes MakeTelling(const Bytes& oldBytes, const Bytes& newBytes, int threads, bool listing,
                  Told* told) {
    delta_options options;
    delta_options_init(&options);
    options.threads = threads;
    options.callbacks.context = told;
    if (listing)
        options.callbacks.listing = Line;
    else
        options.callbacks.progress = Step;
    uint8_t* build = nullptr;
    size_t length = 0;
    delta_result result;
    EXPECT_EQ(delta_make(oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size(), "new",
                         nullptr, &options, &build, &length, &result),
              DELTA_OK)
        << result.text;
    return TakeBlock(build, length);
}

}  // namespace

// NEW is long enough (3 MiB) for its chunks to be walked on the threads given.
TEST(ApiThreads, AMakeTellsTheSameOnOneThreadAndOnMany) {
    const Bytes oldBytes = RandomBytes(3u << 20, 41);
    Bytes newBytes = oldBytes;
    for (size_t at = 5000; at < newBytes.size(); at += 9001)
        newBytes[at] ^= 0x21;
    newBytes.insert(newBytes.begin() + 1000000, oldBytes.begin() + 7, oldBytes.begin() + 300000);
    for (const bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "DEBUG lines" : "progress");
        Told one;
        const Bytes single = MakeTelling(oldBytes, newBytes, 1, listing, &one);
        ASSERT_GT(listing ? one.lines.size() : one.progress.size(), 100u);
        for (const int threads : {2, 8}) {
            Told many;
            EXPECT_TRUE(MakeTelling(oldBytes, newBytes, threads, listing, &many) == single)
                << threads << " threads";
            EXPECT_EQ(many.lines, one.lines) << threads << " threads";
            EXPECT_EQ(many.progress, one.progress) << threads << " threads";
        }
    }
}
