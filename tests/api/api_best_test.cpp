// deltagen --best through the public interface: never larger than the default, every rule of the
// format kept, and NEW given back by the one reader there is.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>

#include "api/api_test_support.h"
#include "support/format_rules.h"

using namespace api_test;

namespace {

Made MakeWith(const Bytes& oldBytes, const Bytes& newBytes, const delta_make_choices* choices) {
    Made made = {};
    uint8_t* block = nullptr;
    size_t length = 0;
    made.status =
        delta_make_with(oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size(), "new",
                        nullptr, choices, nullptr, &block, &length, &made.result);
    made.gotBlock = block != nullptr;
    if (block != nullptr)
        made.build = TakeBlock(block, length);
    return made;
}

delta_make_choices Best() {
    delta_make_choices choices;
    delta_make_choices_init(&choices);
    choices.best = 1;
    return choices;
}

// Machine code in miniature: short words from a small vocabulary with a few bytes of their own
// between them, and a NEW in which every stretch of 20 to 200 bytes gains a byte or a few. Short
// matches abound, the kind a parse that weighs them pays for.
Pair ProgramLike() {
    std::mt19937 random(5);
    std::vector<Bytes> words(300);
    for (Bytes& word : words)
        word = RandomBytes(2 + random() % 5, random());
    Bytes old;
    while (old.size() < 300000) {
        const Bytes& word = words[random() % words.size()];
        old.insert(old.end(), word.begin(), word.end());
        if (random() % 5 == 0) {
            const Bytes own = RandomBytes(4, random());
            old.insert(old.end(), own.begin(), own.end());
        }
    }
    Bytes neu;
    for (size_t at = 0; at < old.size();) {
        const size_t run = std::min<size_t>(20 + random() % 180, old.size() - at);
        neu.insert(neu.end(), old.begin() + static_cast<long>(at),
                   old.begin() + static_cast<long>(at + run));
        at += run;
        const Bytes inserted = RandomBytes(1 + random() % 4, random());
        neu.insert(neu.end(), inserted.begin(), inserted.end());
    }
    return {"ProgramLike", old, neu};
}

// Stretches of "ab" of one length in OLD and longer ones in NEW: the chains cannot answer them
// cheaply, the suffix array takes over from them, and the parses ask it instead.
Pair DefeatsTheChains() {
    return {"DefeatsTheChains", AbStretches(20000, 8, 'X'), AbStretches(10000, 20, 'Y')};
}

}  // namespace

TEST(ApiBest, NeverLargerKeepsTheRulesAndAppliesToNew) {
    std::vector<Pair> pairs = Pairs();
    pairs.push_back(ProgramLike());
    pairs.push_back(DefeatsTheChains());
    pairs.push_back({"Tiny", ToBytes("abcdefghijabcdefghij"), ToBytes("abcdefghijXabcdefghij")});
    const delta_make_choices best = Best();
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.name);
        const Made byDefault = Make(pair.oldBytes, pair.newBytes);
        const Made smallest = MakeWith(pair.oldBytes, pair.newBytes, &best);
        ASSERT_EQ(byDefault.status, DELTA_OK);
        ASSERT_EQ(smallest.status, DELTA_OK);
        EXPECT_LE(smallest.build.size(), byDefault.build.size());
        for (const Made* made : {&byDefault, &smallest}) {
            const FormatCheck rules =
                CheckBuildFileRules(made->build, static_cast<uint32_t>(pair.oldBytes.size()));
            EXPECT_EQ(rules.broken, "");
            const Applied applied = Apply(made->build, pair.oldBytes);
            EXPECT_EQ(applied.status, DELTA_OK);
            EXPECT_TRUE(applied.bytes == pair.newBytes);
        }
    }
}

TEST(ApiBest, AProgramLikePairGetsASmallerBuildFile) {
    const Pair pair = ProgramLike();
    const delta_make_choices best = Best();
    const Made smallest = MakeWith(pair.oldBytes, pair.newBytes, &best);
    const Made byDefault = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(smallest.status, DELTA_OK);
    EXPECT_LT(smallest.build.size(), byDefault.build.size());
}

// Without choices, or with the defaults, or from a caller whose struct ends before `best`, the
// build file is the default's, byte for byte.
TEST(ApiBest, DefaultChoicesAndOlderCallersGetTheDefaultBytes) {
    const Pair pair = ProgramLike();
    const Bytes expected = Make(pair.oldBytes, pair.newBytes).build;
    delta_make_choices defaults;
    delta_make_choices_init(&defaults);
    EXPECT_EQ(defaults.size, sizeof(delta_make_choices));
    EXPECT_EQ(defaults.best, 0);
    delta_make_choices older = Best();
    older.size = offsetof(delta_make_choices, best);
    for (const delta_make_choices* choices :
         {static_cast<delta_make_choices*>(nullptr), &defaults, &older}) {
        const Made made = MakeWith(pair.oldBytes, pair.newBytes, choices);
        ASSERT_EQ(made.status, DELTA_OK);
        EXPECT_TRUE(made.build == expected);
    }
}

// The check of the format's rules turns down what breaks them.
TEST(FormatRules, CatchLongFormsCopiesBeyondOldAndMissingEnds) {
    const Bytes old = RandomBytes(1000, 21);
    const Bytes neu(old.begin(), old.begin() + 500);
    const Made made = Make(old, neu);
    ASSERT_EQ(made.status, DELTA_OK);
    ASSERT_EQ(CheckBuildFileRules(made.build, 1000).broken, "");
    // The same commands laid out by hand: image record and name, then one command, then END.
    auto fileWith = [&](const Bytes& command, bool end = true) {
        Bytes stream(made.build.begin() + kHeaderLength, made.build.end());
        const uint32_t length = Le32(made.build, kInflatedLengthAt);
        if (length != 0) {
            Bytes plain(length);
            uLongf plainLength = length;
            EXPECT_EQ(uncompress(plain.data(), &plainLength, stream.data(), stream.size()), Z_OK);
            stream = plain;
        }
        Bytes file(made.build.begin(), made.build.begin() + kHeaderLength);
        PutLe32(&file, kInflatedLengthAt, 0);
        const size_t nameEnd = 21 + 4;  // "new" and its NUL after the 21-byte image record
        file.insert(file.end(), stream.begin(), stream.begin() + static_cast<long>(nameEnd));
        file.insert(file.end(), command.begin(), command.end());
        if (end)
            file.push_back(0x03);
        return file;
    };
    // MATCH of 500 bytes from 0: shortest form 0x1X with a 24-bit offset and the low length byte.
    EXPECT_EQ(CheckBuildFileRules(fileWith({0x11, 0, 0, 0, 0xF4}), 1000).broken, "");
    EXPECT_NE(CheckBuildFileRules(fileWith({0x21, 0, 0, 0, 0, 0xF4}), 1000).broken, "");
    EXPECT_NE(CheckBuildFileRules(fileWith({0x07, 0, 0, 0, 0, 0xF4, 0x01}), 1000).broken, "");
    EXPECT_NE(CheckBuildFileRules(fileWith({0x11, 0, 0x58, 0x02, 0xF4}), 1000).broken, "");
    EXPECT_NE(CheckBuildFileRules(fileWith({0x11, 0, 0, 0, 0xF4}, false), 1000).broken, "");
    EXPECT_NE(CheckBuildFileRules(fileWith({0x11, 0, 0, 0, 0xF3}), 1000).broken, "");
}
