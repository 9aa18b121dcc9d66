// The suffix-array matcher and the gram matcher must write exactly the command stream the literal
// index writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <string>

#include "maker/build_buffer.h"
#include "maker/difference_search.h"
#include "maker/gram_matcher.h"
#include "maker/old_index.h"
#include "maker/suffix_matcher.h"
#include "support/host_faults.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

Bytes CommandStream(const Matcher& matcher, const Bytes& neu) {
    const bool wasEnabled = Switches.progressBar;
    Switches.progressBar = false;
    BuildBuffer buffer;
    EXPECT_EQ(AllocateBuildBuffer(ConsoleRun(), &buffer,
                                  BuildBufferSize(static_cast<uint32_t>(neu.size()), 0)),
              0u);
    RunSearchLoop(matcher,
                  {const_cast<uint8_t*>(neu.data()), static_cast<uint32_t>(neu.size()), false},
                  &buffer);
    Switches.progressBar = wasEnabled;
    Bytes stream(buffer.base, buffer.writePos);
    ReleaseBuildBuffer(&buffer);
    return stream;
}

// The gram matcher as deltagen builds it, and tuned to reach its other ways: so few chains that
// most grams collide, no credit (the suffix array answers from the first step), little credit (it
// takes over on the way), and the optional tables built at the first chance.
GramTuning AsDeltagen(uint32_t oldLength) {
    return DefaultGramTuning(oldLength);
}
GramTuning FewChainsAndEveryTable(uint32_t oldLength) {
    GramTuning tuning = DefaultGramTuning(oldLength);
    tuning.headBits = 2;
    tuning.filterAfter = 0;
    tuning.longAfter = 0;
    return tuning;
}
GramTuning NoCredit(uint32_t oldLength) {
    GramTuning tuning = DefaultGramTuning(oldLength);
    tuning.startingCredit = 0;
    tuning.creditPerByte = 0;
    return tuning;
}
GramTuning LittleCredit(uint32_t oldLength) {
    GramTuning tuning = DefaultGramTuning(oldLength);
    tuning.startingCredit = 0;
    tuning.creditPerByte = 1;
    return tuning;
}
GramTuning EveryTableAtOnce(uint32_t oldLength) {
    GramTuning tuning = DefaultGramTuning(oldLength);
    tuning.filterAfter = 0;
    tuning.longAfter = 0;
    return tuning;
}
// The second index then comes from the background, and the answers in the meantime from the first.
GramTuning EveryTableOnTwoThreads(uint32_t oldLength) {
    GramTuning tuning = EveryTableAtOnce(oldLength);
    tuning.threads = 2;
    return tuning;
}
// Several builders share the first index, and the second in the background.
GramTuning EveryTableOnFourThreads(uint32_t oldLength) {
    GramTuning tuning = EveryTableAtOnce(oldLength);
    tuning.threads = 4;
    return tuning;
}

struct GramCase {
    const char* what;
    GramTuning (*tune)(uint32_t oldLength);
};

const GramCase kGramCases[] = {
    {"gram matcher", AsDeltagen},
    {"gram matcher, few chains", FewChainsAndEveryTable},
    {"gram matcher, no credit", NoCredit},
    {"gram matcher, little credit", LittleCredit},
    {"gram matcher, every table at once", EveryTableAtOnce},
    {"gram matcher, every table at once, two threads", EveryTableOnTwoThreads},
    {"gram matcher, every table at once, four threads", EveryTableOnFourThreads},
};

Bytes GramCommandStream(const Bytes& old, const Bytes& neu, GramTuning tuning, GramMode* mode) {
    GramMatcher grams;
    EXPECT_EQ(BuildGramMatcher(ConsoleRun(), &grams, old.data(), static_cast<uint32_t>(old.size()),
                               tuning),
              0u);
    const Bytes stream = CommandStream({FindNextGramMatch, &grams}, neu);
    *mode = grams.mode;
    ReleaseGramMatcher(&grams);
    return stream;
}

void ExpectSameCommands(const Bytes& old, const Bytes& neu, const std::string& what) {
    OldIndex index;
    uint64_t figure;
    ASSERT_EQ(
        BuildIndex(ConsoleRun(), &index, old.data(), static_cast<uint32_t>(old.size()), &figure),
        0u);
    const Bytes literal = CommandStream({FindNextLiteralMatch, &index}, neu);
    ReleaseOldIndex(&index);
    SuffixMatcher suffixes;
    ASSERT_EQ(
        BuildSuffixMatcher(ConsoleRun(), &suffixes, old.data(), static_cast<uint32_t>(old.size())),
        0u);
    EXPECT_EQ(CommandStream({FindNextSuffixMatch, &suffixes}, neu), literal)
        << what << " (old " << old.size() << ", new " << neu.size() << ")";
    ReleaseSuffixMatcher(&suffixes);
    for (const GramCase& c : kGramCases) {
        GramMode mode;
        EXPECT_EQ(GramCommandStream(old, neu, c.tune(static_cast<uint32_t>(old.size())), &mode),
                  literal)
            << c.what << ": " << what << " (old " << old.size() << ", new " << neu.size() << ")";
    }
}

// Scattered edits: changed bytes, short inserts and deletions, and copies of other stretches.
Bytes Edit(Bytes data, std::mt19937* random, int edits, const Bytes& alphabet) {
    for (int e = 0; e < edits && !data.empty(); e++) {
        const size_t at = (*random)() % data.size();
        const uint8_t byte = alphabet[(*random)() % alphabet.size()];
        switch ((*random)() % 4) {
            case 0:
                data[at] = byte;
                break;
            case 1:
                data.insert(data.begin() + static_cast<long>(at), 1 + (*random)() % 9, byte);
                break;
            case 2:
                data.erase(data.begin() + static_cast<long>(at),
                           data.begin() +
                               static_cast<long>(std::min(data.size(), at + 1 + (*random)() % 20)));
                break;
            default: {
                const size_t from = (*random)() % data.size();
                const size_t n = std::min<size_t>(data.size() - from, 1 + (*random)() % 200);
                const Bytes piece(data.begin() + static_cast<long>(from),
                                  data.begin() + static_cast<long>(from + n));
                data.insert(data.begin() + static_cast<long>(at), piece.begin(), piece.end());
            }
        }
    }
    return data;
}

Bytes AllBytes() {
    Bytes all(256);
    for (int i = 0; i < 256; i++)
        all[i] = static_cast<uint8_t>(i);
    return all;
}

Bytes Text(std::mt19937* random, size_t size) {
    static const char* words[] = {"the ", "build ",  "file ", "copies ", "runs ", "of ",
                                  "old ", "bytes\n", "and ",  "new ",    "ones ", "data\n"};
    std::string text;
    while (text.size() < size)
        text += words[(*random)() % 12];
    return ToBytes(text.substr(0, size));
}

Bytes Periodic(size_t size, size_t period, uint32_t seed) {
    const Bytes unit = RandomBytes(period, seed);
    Bytes data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = unit[i % period];
    return data;
}

// Stretches of "ab" in OLD all of one length, and longer ones in NEW: every gram of a match lies
// in a stretch, so every chain that could prove a match the longest holds every stretch of OLD.
// Chains cannot answer this cheaply; the suffix array must take over.
struct CostlyPair {
    Bytes old;
    Bytes neu;
};

CostlyPair Stretches(size_t oldSize, size_t newSize) {
    return {AbStretches(oldSize, 8, 'X'), AbStretches(newSize, 20, 'Y')};
}

Bytes LiteralCommandStream(const Bytes& old, const Bytes& neu) {
    OldIndex index;
    uint64_t figure;
    EXPECT_EQ(
        BuildIndex(ConsoleRun(), &index, old.data(), static_cast<uint32_t>(old.size()), &figure),
        0u);
    const Bytes stream = CommandStream({FindNextLiteralMatch, &index}, neu);
    ReleaseOldIndex(&index);
    return stream;
}

// A tar-like archive: members padded with zeros to 512-byte blocks.
Bytes ZeroPadded(std::mt19937* random, int members) {
    Bytes data;
    for (int m = 0; m < members; m++) {
        const Bytes content = RandomBytes(1 + (*random)() % 700, (*random)());
        data.insert(data.end(), content.begin(), content.end());
        data.resize((data.size() + 511) / 512 * 512 + 512 * ((*random)() % 3), 0);
    }
    return data;
}

}  // namespace

TEST(MatcherDifferential, RandomData) {
    std::mt19937 random(1);
    for (int round = 0; round < 30; round++) {
        const Bytes old = RandomBytes(1 + random() % 20000, random());
        ExpectSameCommands(old, Edit(old, &random, 1 + random() % 40, AllBytes()),
                           "random, edited");
        ExpectSameCommands(old, RandomBytes(1 + random() % 5000, random()), "random, unrelated");
    }
}

TEST(MatcherDifferential, RepetitiveAndPeriodicDataWithSparseChanges) {
    std::mt19937 random(2);
    const Bytes small = {0, 1, 2, 0xFF};
    for (int round = 0; round < 30; round++) {
        const size_t period = 1 + random() % 40;
        const Bytes old = Periodic(1000 + random() % 6000, period, random());
        ExpectSameCommands(old, Edit(old, &random, 1 + random() % 10, small),
                           "periodic " + std::to_string(period));
        const Bytes shifted = Periodic(500 + random() % 3000, period + random() % 2, random());
        ExpectSameCommands(old, shifted, "other period");
    }
    // One byte value with a change in every hundred.
    const Bytes zeros(20000, 0);
    Bytes sparse = zeros;
    for (size_t i = 50; i < sparse.size(); i += 100)
        sparse[i] = static_cast<uint8_t>(1 + i % 3);
    ExpectSameCommands(zeros, sparse, "zeros with sparse changes");
    ExpectSameCommands(sparse, zeros, "sparse changes to zeros");
}

TEST(MatcherDifferential, ZeroPaddedBlocks) {
    std::mt19937 random(3);
    for (int round = 0; round < 12; round++) {
        const Bytes old = ZeroPadded(&random, 4 + random() % 8);
        ExpectSameCommands(old, Edit(old, &random, 1 + random() % 15, AllBytes()), "zero-padded");
        ExpectSameCommands(old, ZeroPadded(&random, 3 + random() % 6), "other archive");
    }
}

// Stretches of a few byte values, of every length and followed by a few byte values, so that
// many of NEW's stretches end where one of OLD's does and go on past it; one ends OLD.
TEST(MatcherDifferential, StretchesOfOneByteValue) {
    std::mt19937 random(8);
    const Bytes values = {0, 0, 0xFF, 'a'};
    const Bytes followers = {1, 2, 0xFF};
    auto stretches = [&](int count, uint32_t longest) {
        Bytes data;
        for (int i = 0; i < count; i++) {
            data.insert(data.end(), 1 + random() % longest, values[random() % values.size()]);
            for (uint32_t k = 1 + random() % 4; k > 0; k--)
                data.push_back(followers[random() % followers.size()]);
        }
        data.insert(data.end(), 7 + random() % 30, 0);
        return data;
    };
    for (int round = 0; round < 20; round++) {
        const Bytes old = stretches(50 + random() % 400, 60);
        ExpectSameCommands(old, Edit(old, &random, 1 + random() % 30, values), "stretches, edited");
        ExpectSameCommands(old, stretches(20 + random() % 200, 60), "other stretches");
        ExpectSameCommands(old, stretches(20 + random() % 200, 120), "longer stretches");
    }
}

TEST(MatcherDifferential, TextWithEdits) {
    std::mt19937 random(4);
    const Bytes letters = ToBytes("abcdefghij \n");
    for (int round = 0; round < 30; round++) {
        const Bytes old = Text(&random, 1 + random() % 30000);
        ExpectSameCommands(old, Edit(old, &random, 1 + random() % 60, letters), "text");
    }
}

TEST(MatcherDifferential, RunsCutOffAtTheEndsAndTiesAtSeveralOffsets) {
    std::mt19937 random(5);
    for (int round = 0; round < 40; round++) {
        const Bytes core = RandomBytes(20 + random() % 200, random());
        Bytes old = RandomBytes(random() % 100, random());
        // The same run several times, some copies cut short, the last one at the very end.
        for (int copy = 0; copy < 4; copy++) {
            const size_t n = copy == 3 ? core.size() : core.size() - random() % 10;
            old.insert(old.end(), core.begin(), core.begin() + static_cast<long>(n));
            if (copy < 3)
                old.push_back(static_cast<uint8_t>(random()));
        }
        Bytes neu = RandomBytes(random() % 30, random());
        neu.insert(neu.end(), core.begin(), core.end());
        ExpectSameCommands(old, neu, "run at the end of both");
        neu.insert(neu.end(), core.begin(), core.end());
        ExpectSameCommands(old, neu, "run past the end of old");
        ExpectSameCommands(old,
                           Bytes(neu.begin(), neu.end() - static_cast<long>(1 + random() % 20)),
                           "run cut by the end of new");
    }
}

TEST(MatcherDifferential, FilesOfOneToTenBytes) {
    std::mt19937 random(6);
    const Bytes few = {'a', 'b'};
    for (int round = 0; round < 300; round++) {
        Bytes old(1 + random() % 10), neu(1 + random() % 10);
        for (auto& b : old)
            b = few[random() % 2];
        for (auto& b : neu)
            b = few[random() % 2];
        ExpectSameCommands(old, neu, "tiny");
        ExpectSameCommands(neu, neu, "tiny, identical");
    }
}

TEST(GramMatcher, OrdinaryDataKeepsToTheChains) {
    std::mt19937 random(7);
    const Bytes old = RandomBytes(300000, 71);
    for (const Bytes& neu : {Edit(old, &random, 300, AllBytes()), Text(&random, 100000)}) {
        GramMode mode;
        const uint32_t length = static_cast<uint32_t>(old.size());
        EXPECT_EQ(GramCommandStream(old, neu, DefaultGramTuning(length), &mode),
                  LiteralCommandStream(old, neu));
        EXPECT_EQ(mode, GramMode::Chains);
    }
}

// Many short stretches of zeros in OLD, each followed by the byte that follows NEW's long ones: the
// chains of every gram inside NEW's stretches, the one that reaches past them included, hold all
// of OLD's, and walking them for every query would spend the credit many times over. OLD's
// stretches answer from the few that are long enough.
TEST(GramMatcher, ManyStretchesOfOneByteKeepToTheChains) {
    auto stretches = [](int count, size_t length, uint32_t seed) {
        Bytes data;
        for (int i = 0; i < count; i++) {
            data.insert(data.end(), length, 0);
            data.push_back(1);
            const Bytes noise = RandomBytes(5, seed + i);
            data.insert(data.end(), noise.begin(), noise.end());
        }
        return data;
    };
    Bytes old = stretches(20000, 10, 0);
    old.insert(old.end(), 1000, 0);
    old.push_back(1);
    const Bytes neu = stretches(2000, 200, 100000);
    GramMode mode;
    const uint32_t length = static_cast<uint32_t>(old.size());
    EXPECT_EQ(GramCommandStream(old, neu, DefaultGramTuning(length), &mode),
              LiteralCommandStream(old, neu));
    EXPECT_EQ(mode, GramMode::Chains);
}

// Builders on several threads link the same chains as one, on a large OLD with stretches across
// the shares, the second index among them.
TEST(GramMatcher, BuildsOnSeveralThreadsLinkWhatOneLinks) {
    std::mt19937 random(8);
    Bytes old = Edit(Periodic(3 << 20, 4093, 81), &random, 2000, {0, 0, 0, 7});
    std::fill(old.begin() + old.size() / 2 - 5000, old.begin() + old.size() / 2 + 3000, 0);
    const uint32_t length = static_cast<uint32_t>(old.size());
    GramMatcher one, two;
    GramTuning tuning = DefaultGramTuning(length);
    tuning.longAfter = 0;
    ASSERT_EQ(BuildGramMatcher(ConsoleRun(), &one, old.data(), length, tuning), 0u);
    tuning.threads = kMostBuilders;
    ASSERT_EQ(BuildGramMatcher(ConsoleRun(), &two, old.data(), length, tuning), 0u);
    // The second index is built after the first walk.
    const Bytes neu(old.begin() + 1000, old.begin() + 1100);
    Match match;
    for (GramMatcher* m : {&one, &two}) {
        ASSERT_TRUE(FindNextGramMatch(m, neu.data(), static_cast<uint32_t>(neu.size()), 0, &match));
        AwaitGramTables(m);
    }
    for (auto index : {&GramMatcher::grams, &GramMatcher::longGrams}) {
        const GramIndex& a = one.*index;
        const GramIndex& b = two.*index;
        ASSERT_NE(a.slots, nullptr);
        ASSERT_NE(b.slots, nullptr);
        const uint64_t slots = (uint64_t{1} << a.headBits) + 1;
        EXPECT_TRUE(std::equal(a.slots, a.slots + slots, b.slots, [](GramSlot x, GramSlot y) {
            return x.start == y.start && x.marks == y.marks;
        }));
        const uint64_t grams = length - a.gramLength + 1;
        EXPECT_TRUE(std::equal(a.positions, a.positions + grams, b.positions)) << a.gramLength;
    }
    EXPECT_TRUE(std::equal(one.repeats.longest, one.repeats.longest + 256, two.repeats.longest));
    EXPECT_TRUE(std::equal(one.repeats.start, one.repeats.start + 256, two.repeats.start));
    EXPECT_EQ(one.repeats.longest[0], 8000u);
    ReleaseGramMatcher(&one);
    ReleaseGramMatcher(&two);
}

// The search may end before the second thread has built the second index; the build then gives up
// and its block goes back.
TEST(GramMatcher, ASearchThatEndsFirstLeavesNoSecondIndexBuilding) {
    std::mt19937 random(9);
    const Bytes old = Edit(Periodic(8 << 20, 4093, 81), &random, 2000, {0, 0, 0, 7});
    const uint32_t length = static_cast<uint32_t>(old.size());
    GramTuning tuning = DefaultGramTuning(length);
    tuning.longAfter = 0;
    tuning.threads = kMostBuilders;
    GramMatcher grams;
    ASSERT_EQ(BuildGramMatcher(ConsoleRun(), &grams, old.data(), length, tuning), 0u);
    const Bytes neu(old.begin() + 1000, old.begin() + 1100);
    Match match;
    ASSERT_TRUE(
        FindNextGramMatch(&grams, neu.data(), static_cast<uint32_t>(neu.size()), 0, &match));
    EXPECT_NE(grams.pendingLongGrams.block, nullptr);
    EXPECT_EQ(grams.longGrams.block, nullptr);
    ReleaseGramMatcher(&grams);
    EXPECT_EQ(grams.pendingLongGrams.block, nullptr);
    EXPECT_EQ(grams.longGrams.block, nullptr);
}

// An OLD where many grams recur gets twice the usual slots. At the turn to the suffix array the
// chains are linked
// again on the usual number beside the suffix array; when there is no memory for that, or then
// for the suffix array, the chains at hand answer on.
TEST(GramMatcher, MoreSlotsForRecurringGramsGiveWayToTheSuffixArray) {
    std::mt19937 random(12);
    const Bytes old = Edit(Periodic(1 << 20, 4093, 83), &random, 500, AllBytes());
    const Bytes neu = Edit(old, &random, 300, AllBytes());
    const uint32_t length = static_cast<uint32_t>(old.size());
    const Bytes literal = LiteralCommandStream(old, neu);
    struct Case {
        const char* what;
        uint32_t failingBlock;  // counted from the search's own buffer, the first block it takes
        GramMode mode;
        uint32_t moreBits;  // the chains' slot bits at the end, over the usual
    };
    const Case cases[] = {
        {"the suffix array answers", 0, GramMode::Suffixes, 0},
        {"no memory for the usual chains", 2, GramMode::ChainsOnly, 1},
        {"no memory for the suffix array", 3, GramMode::ChainsOnly, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GramTuning tuning = NoCredit(length);
        GramMatcher grams;
        ASSERT_EQ(BuildGramMatcher(ConsoleRun(), &grams, old.data(), length, tuning), 0u);
        EXPECT_EQ(grams.grams.headBits, tuning.headBits + 1);
        if (c.failingBlock != 0)
            PlanHostFault(HostCall::DosAllocMem, c.failingBlock, ENOMEM);
        EXPECT_EQ(CommandStream({FindNextGramMatch, &grams}, neu), literal);
        ClearHostFault();
        EXPECT_EQ(grams.mode, c.mode);
        if (c.mode == GramMode::ChainsOnly) {
            EXPECT_EQ(grams.grams.headBits, tuning.headBits + c.moreBits);
        }
        ReleaseGramMatcher(&grams);
    }
}

TEST(GramMatcher, CostlyChainsTurnToTheSuffixArray) {
    const CostlyPair pair = Stretches(20000, 10000);
    const uint32_t length = static_cast<uint32_t>(pair.old.size());
    const Bytes literal = LiteralCommandStream(pair.old, pair.neu);
    for (const GramTuning& tuning : {DefaultGramTuning(length), NoCredit(length)}) {
        GramMode mode;
        EXPECT_EQ(GramCommandStream(pair.old, pair.neu, tuning, &mode), literal);
        EXPECT_EQ(mode, GramMode::Suffixes);
    }
}

TEST(GramMatcher, WithoutTheSuffixArrayTheChainsAnswerToTheEnd) {
    const CostlyPair pair = Stretches(20000, 10000);
    const uint32_t length = static_cast<uint32_t>(pair.old.size());
    GramTuning tuning = DefaultGramTuning(length);
    tuning.filterAfter = UINT64_MAX;
    tuning.longAfter = UINT64_MAX;
    GramMatcher grams;
    ASSERT_EQ(BuildGramMatcher(ConsoleRun(), &grams, pair.old.data(), length, tuning), 0u);
    // The search's first allocation is the build buffer; the second, the suffix array's first.
    PlanHostFault(HostCall::DosAllocMem, 2, ENOMEM);
    BeginCapture();
    const Bytes stream = CommandStream({FindNextGramMatch, &grams}, pair.neu);
    const Captured console = EndCapture();
    ClearHostFault();
    EXPECT_EQ(grams.mode, GramMode::ChainsOnly);
    EXPECT_EQ(grams.suffixes.suffixes, nullptr);
    ReleaseGramMatcher(&grams);
    EXPECT_EQ(stream, LiteralCommandStream(pair.old, pair.neu));
    // The run goes on and succeeds, so the missing block is no failure to report.
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(console.out, "");
}

TEST(GramMatcher, TheChainsAndTheSuffixArrayTogetherStayWithinTwelveBytesPerByte) {
    for (uint64_t length : {7ull, 8ull, 100ull, 4096ull, 65537ull, 1ull << 20, 30000000ull,
                            33554432ull, (1ull << 31) + 5, 0xFFFFFFFFull}) {
        const uint32_t n = static_cast<uint32_t>(length);
        const uint64_t index = GramIndexBytes(DefaultGramTuning(n), n);
        EXPECT_LE(index + SuffixMatcherPeakBytes(n), length * 12 + 8192) << length;
        EXPECT_GE(index, (length - kMinMatch + 1) * 4) << length;  // a link per gram
    }
}

TEST(GramMatcher, NoMemoryForTheChainsIsReported) {
    const Bytes old = RandomBytes(5000, 72);
    const GramTuning tuning = DefaultGramTuning(5000);
    GramMatcher grams;
    PlanHostFault(HostCall::DosAllocMem, 1, ENOMEM);
    BeginCapture();
    const Status status = BuildGramMatcher(ConsoleRun(), &grams, old.data(), 5000, tuning);
    const Captured console = EndCapture();
    ClearHostFault();
    EXPECT_EQ(status, static_cast<Status>(ENOMEM));
    EXPECT_EQ(console.err, "\nERROR(@95): Could not allocate a buffer of " +
                               std::to_string(GramIndexBytes(tuning, 5000)) +
                               " bytes (DosRc = 12)\a\n");
    EXPECT_EQ(grams.grams.block, nullptr);
    Match match;
    EXPECT_FALSE(FindNextGramMatch(&grams, old.data(), 5000, 0, &match));
    ReleaseGramMatcher(&grams);
    ReleaseGramMatcher(&grams);
}

// deltagen's early build, beside the loading of NEW, leaves the report to the build in its turn.
TEST(GramMatcher, AQuietBuildReportsNothing) {
    const Bytes old = RandomBytes(5000, 73);
    GramMatcher grams;
    PlanHostFault(HostCall::DosAllocMem, 1, ENOMEM);
    BeginCapture();
    const Status status = BuildGramMatcher(ConsoleRun(), &grams, old.data(), 5000,
                                           DefaultGramTuning(5000), OnFailure::StayQuiet);
    const Captured console = EndCapture();
    ClearHostFault();
    EXPECT_EQ(status, static_cast<Status>(ENOMEM));
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(grams.grams.block, nullptr);
    ReleaseGramMatcher(&grams);
}
