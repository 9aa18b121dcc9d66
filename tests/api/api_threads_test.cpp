// A make on many threads tells what one thread tells: the same build file, the same DEBUG lines
// in the same order, the same progress.
#include <gtest/gtest.h>

#include <random>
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

// At level 3 the sections are compressed in pieces on every thread given, and uncompressed so
// too: NEW differs from OLD by a random amount in one byte of every three, so its one copy with
// differences has a difference section of 9 MiB, kept as bytes, in 16 pieces of a sixteenth of
// NEW. (One byte in a hundred changed by the same amount would make runs of a few hundred KB, one
// piece.) The build file is the same on any number of threads, and applies back to NEW on any
// number.
TEST(ApiThreads, ALevel3MakeIsTheSameOnOneThreadAndOnMany) {
    const Bytes oldBytes = RandomBytes(9u << 20, 43);
    Bytes newBytes = oldBytes;
    std::mt19937 draw(44);
    for (size_t at = 50; at < newBytes.size(); at += 3)
        newBytes[at] += static_cast<uint8_t>(draw() % 255 + 1);
    delta_make_choices choices;
    delta_make_choices_init(&choices);
    choices.level = DELTA_SECTIONED_LEVEL;
    auto make = [&](int threads) {
        delta_options options;
        delta_options_init(&options);
        options.threads = threads;
        uint8_t* build = nullptr;
        size_t length = 0;
        delta_result result;
        EXPECT_EQ(
            delta_make_with(oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size(),
                            "new", nullptr, &choices, &options, &build, &length, &result),
            DELTA_OK)
            << result.text;
        return TakeBlock(build, length);
    };
    const Bytes single = make(1);
    ASSERT_GT(single.size(), 19u);
    EXPECT_EQ(single[19], DELTA_SECTIONED_LEVEL);
    for (const int threads : {2, 4, DELTA_THREADS_AUTO})
        EXPECT_TRUE(make(threads) == single) << threads << " threads";
    for (const int threads : {1, 4}) {
        delta_options options;
        delta_options_init(&options);
        options.threads = threads;
        uint8_t* applied = nullptr;
        size_t length = 0;
        delta_result result;
        ASSERT_EQ(delta_apply(single.data(), single.size(), oldBytes.data(), oldBytes.size(),
                              &options, &applied, &length, &result),
                  DELTA_OK)
            << result.text;
        EXPECT_TRUE(TakeBlock(applied, length) == newBytes) << threads << " threads";
    }
}
