// The search with chunks walked before it or beside it must write exactly the command stream of
// one walk.
#include "maker/chunked_search.h"

#include <gtest/gtest.h>

#include <string>

#include "maker/build_buffer.h"
#include "maker/difference_search.h"
#include "maker/gram_matcher.h"
#include "maker/old_index.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

FileImage ImageOf(const Bytes& bytes) {
    return {const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), false};
}

// How the search meets the walks: all walked before it starts, or walked beside it, the search
// waiting for each chunk it reaches.
enum class Walks { Before, Beside };

// The command stream of one search, with the chunks' walks answering where they can when a
// chunk size is given.
Bytes CommandStreamWith(Walks how, const Bytes& old, const Bytes& neu, GramTuning tuning,
                        uint32_t chunkSize, uint32_t threads) {
    // One context for the whole search: the walkers read it while the search goes on.
    RunContext* const run = QuietRun();
    GramMatcher grams;
    EXPECT_EQ(BuildGramMatcher(run, &grams, old.data(), static_cast<uint32_t>(old.size()), tuning),
              0u);
    ChunkWalks walks = {nullptr, 0, nullptr, nullptr};
    if (chunkSize != 0 || threads > 1) {
        const Status started =
            how == Walks::Before
                ? WalkChunks(run, grams, ImageOf(neu), threads, &walks, chunkSize)
                : StartChunkWalks(run, grams, ImageOf(neu), threads, &walks, chunkSize);
        EXPECT_EQ(started, 0u);
        EXPECT_NE(walks.chunks, nullptr) << "no walks were made";
    }
    BuildBuffer buffer;
    EXPECT_EQ(
        AllocateBuildBuffer(run, &buffer, BuildBufferSize(static_cast<uint32_t>(neu.size()), 0)),
        0u);
    EXPECT_EQ(RunSearchLoop({FindNextGramMatch, &grams}, ImageOf(neu), &buffer, {},
                            walks.chunks != nullptr ? &walks : nullptr),
              0u);
    EXPECT_EQ(FinishChunkWalks(&walks), 0u);
    Bytes stream(buffer.base, buffer.writePos);
    ReleaseBuildBuffer(&buffer);
    ReleaseChunkWalks(&walks);
    ReleaseGramMatcher(&grams);
    return stream;
}

// The stream with the walks made before the search, checked against the one with them beside it.
Bytes CommandStream(const Bytes& old, const Bytes& neu, GramTuning tuning, uint32_t chunkSize,
                    uint32_t threads) {
    const Bytes before = CommandStreamWith(Walks::Before, old, neu, tuning, chunkSize, threads);
    EXPECT_EQ(CommandStreamWith(Walks::Beside, old, neu, tuning, chunkSize, threads), before)
        << "the chunks walked beside the search";
    return before;
}

// The literal index's stream: the reference every matcher is held to.
Bytes LiteralStream(const Bytes& old, const Bytes& neu) {
    OldIndex index;
    uint64_t figure;
    EXPECT_EQ(
        BuildIndex(QuietRun(), &index, old.data(), static_cast<uint32_t>(old.size()), &figure), 0u);
    BuildBuffer buffer;
    EXPECT_EQ(AllocateBuildBuffer(QuietRun(), &buffer,
                                  BuildBufferSize(static_cast<uint32_t>(neu.size()), 0)),
              0u);
    RunSearchLoop({FindNextLiteralMatch, &index}, ImageOf(neu), &buffer);
    Bytes stream(buffer.base, buffer.writePos);
    ReleaseBuildBuffer(&buffer);
    ReleaseOldIndex(&index);
    return stream;
}

Bytes Repeat(const std::string& unit, size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; i++)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct Pair {
    const char* name;
    Bytes old;
    Bytes neu;
};

// Small pairs whose walks meet at once, late or never: edits inside long matches, stretches of one
// byte, periodic data whose period divides no chunk size, and data with nothing in common.
std::vector<Pair> SmallPairs() {
    const Bytes random = RandomBytes(900, 5);
    Bytes edited = random;
    for (size_t at : {40u, 41u, 300u, 301u, 302u, 650u})
        edited[at] ^= 0x5A;
    const Bytes stretch(400, 'z');
    return {
        {"edits inside long matches", random, edited},
        {"moved blocks", random,
         Concat({Bytes(random.begin() + 500, random.end()),
                 Bytes(random.begin(), random.begin() + 500)})},
        {"stretches of one byte", Concat({stretch, Bytes(3, 'a'), stretch}),
         Concat({Bytes(10, 'z'), Bytes(2, 'a'), Bytes(700, 'z'), Bytes(1, 'b'), Bytes(90, 'z')})},
        {"periodic, period 7", Repeat("abcdefg", 100),
         Concat({Bytes(3, 'x'), Repeat("abcdefg", 110)})},
        {"periodic, period 13", Repeat("0123456789abc", 40),
         Concat({Repeat("0123456789abc", 30), Bytes(5, '-'), Repeat("0123456789abc", 30)})},
        {"nothing in common", RandomBytes(500, 6), RandomBytes(700, 7)},
        {"NEW shorter than a match", random, Bytes(random.begin() + 3, random.begin() + 9)},
    };
}

}  // namespace

// Every chunk size from 1 byte (more chunks than positions) to past NEW's length, so that a border
// falls at every offset, on one thread and on several.
TEST(ChunkedSearch, EveryChunkBorderGivesTheStreamOfOneWalk) {
    for (const Pair& pair : SmallPairs()) {
        SCOPED_TRACE(pair.name);
        const GramTuning tuning = DefaultGramTuning(static_cast<uint32_t>(pair.old.size()));
        const Bytes expected = LiteralStream(pair.old, pair.neu);
        ASSERT_EQ(CommandStream(pair.old, pair.neu, tuning, 0, 1), expected);  // one walk
        for (uint32_t chunkSize = 1; chunkSize <= pair.neu.size() + 1; chunkSize++) {
            for (uint32_t threads : {1u, 3u}) {
                ASSERT_EQ(CommandStream(pair.old, pair.neu, tuning, chunkSize, threads), expected)
                    << "chunks of " << chunkSize << " bytes, " << threads << " threads";
            }
        }
    }
}

// Probes without credit stop at once, and ones with little stop on the way: the search then
// answers their chunks itself, from where each stopped.
TEST(ChunkedSearch, WalksThatRunOutOfCreditLeaveTheRestToTheSearch) {
    for (const Pair& pair : SmallPairs()) {
        SCOPED_TRACE(pair.name);
        const Bytes expected = LiteralStream(pair.old, pair.neu);
        GramTuning tuning = DefaultGramTuning(static_cast<uint32_t>(pair.old.size()));
        for (const uint64_t credit : {uint64_t{0}, uint64_t{40}}) {
            tuning.startingCredit = credit;
            tuning.creditPerByte = 0;
            for (uint32_t chunkSize : {1u, 7u, 64u, 250u})
                ASSERT_EQ(CommandStream(pair.old, pair.neu, tuning, chunkSize, 2), expected)
                    << "credit " << credit << ", chunks of " << chunkSize;
        }
    }
}

// A chunk whose matches are all short fills its list before its end; the search answers the rest.
TEST(ChunkedSearch, AFullListOfShortMatchesLeavesTheRestToTheSearch) {
    Bytes old = RandomBytes(4000, 8);
    Bytes neu;
    for (size_t at = 0; at + 7 <= old.size(); at += 97) {
        neu.insert(neu.end(), old.begin() + at, old.begin() + at + 7);
        neu.push_back(static_cast<uint8_t>(at));
    }
    const Bytes expected = LiteralStream(old, neu);
    const GramTuning tuning = DefaultGramTuning(static_cast<uint32_t>(old.size()));
    for (uint32_t chunkSize : {12u, 24u, 100u, 333u})
        EXPECT_EQ(CommandStream(old, neu, tuning, chunkSize, 2), expected) << chunkSize;
}

// Short matches at the start of NEW and long ones after them: the first chunks fill their own
// lists and go on in spare ones, which the long matches leave plenty of, so every walk reaches
// its chunk's end and the stream is still the literal search's.
TEST(ChunkedSearch, AWalkWhoseListFillsGoesOnInASpareOne) {
    const Bytes old = RandomBytes(100000, 10);
    Bytes neu;
    for (size_t at = 0; at + 7 <= 40000; at += 61) {
        neu.insert(neu.end(), old.begin() + at, old.begin() + at + 7);
        neu.push_back(static_cast<uint8_t>(at));
    }
    neu.insert(neu.end(), old.begin() + 45000, old.end());
    const Bytes expected = LiteralStream(old, neu);
    const GramTuning tuning = DefaultGramTuning(static_cast<uint32_t>(old.size()));
    for (uint32_t chunkSize : {240u, 1000u, 4096u}) {
        GramMatcher grams;
        ASSERT_EQ(BuildGramMatcher(QuietRun(), &grams, old.data(),
                                   static_cast<uint32_t>(old.size()), tuning),
                  0u);
        ChunkWalks walks = {nullptr, 0, nullptr, nullptr};
        ASSERT_EQ(WalkChunks(QuietRun(), grams, ImageOf(neu), 2, &walks, chunkSize), 0u);
        ASSERT_NE(walks.chunks, nullptr);
        uint32_t spares = 0;
        for (uint32_t k = 0; k < walks.chunkCount; k++) {
            const ChunkWalk* list = &walks.chunks[k];
            for (; list->rest != nullptr; list = list->rest)
                spares++;
            EXPECT_TRUE(list->complete || list->lastOpen) << "chunk " << k << " of " << chunkSize;
        }
        EXPECT_GT(spares, 0u) << chunkSize;
        ReleaseChunkWalks(&walks);
        ReleaseGramMatcher(&grams);
        EXPECT_EQ(CommandStream(old, neu, tuning, chunkSize, 2), expected) << chunkSize;
    }
}

// A larger pair on every thread count a machine might give, with the chunks sized as deltagen
// sizes them.
TEST(ChunkedSearch, ALargePairGivesTheSameStreamOnAnyNumberOfThreads) {
    const Bytes old = RandomBytes(3u << 20, 9);
    Bytes neu = old;
    for (size_t at = 1000; at < neu.size(); at += 40009)
        neu[at] ^= 0x33;
    neu.insert(neu.begin() + 700000, old.begin() + 5, old.begin() + 90000);
    const GramTuning tuning = DefaultGramTuning(static_cast<uint32_t>(old.size()));
    const Bytes expected = CommandStream(old, neu, tuning, 0, 1);
    for (uint32_t threads : {2u, 4u, 15u, 64u})
        EXPECT_EQ(CommandStream(old, neu, tuning, 0, threads), expected) << threads << " threads";
}
