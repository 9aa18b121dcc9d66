// The parses --best weighs beside pass 1's: each writes a command stream that keeps every rule of
// the format and that the applier turns back into NEW, whatever it chooses.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "delta.h"
#include "maker/build_buffer.h"
#include "maker/gram_matcher.h"
#include "maker/optimal_parse.h"
#include "maker/repeat_aware_parse.h"
#include "support/build_file_bytes.h"
#include "support/format_rules.h"
#include "support/test_run.h"

namespace {

// Words of a small vocabulary, and a NEW with words put in, taken out and changed.
Bytes Words(std::mt19937* random, size_t size) {
    static const char* const kWords[] = {"delta", "build", "file", "copy", "old", "new",
                                         "match", "data",  "the",  "of",   "and", "stream"};
    // The text ends with a whole word and its separator, so it may be longer than `size` but is
    // never shorter; callers may read `size` bytes from it.
    std::string text;
    while (text.size() < size) {
        text += kWords[(*random)() % 12];
        text += (*random)() % 9 == 0 ? ".\n" : " ";
    }
    return ToBytes(text);
}

// Copies the text in runs of 30 to 329 bytes, the last one cut to what is left, and puts at least
// one word behind each run. The long runs give the parses matches to find, the words give them
// bytes to write as data or as short matches.
Bytes Edited(std::mt19937* random, const Bytes& text) {
    Bytes out;
    for (size_t at = 0; at < text.size();) {
        const size_t run = std::min<size_t>(text.size() - at, 30 + (*random)() % 300);
        out.insert(out.end(), text.begin() + static_cast<long>(at),
                   text.begin() + static_cast<long>(at + run));
        at += run;
        const Bytes words = Words(random, 1 + (*random)() % 20);
        out.insert(out.end(), words.begin(), words.end());
    }
    return out;
}

// What FindByProbe needs between calls. It is handed over as an untyped pointer, so it and the NEW
// it points to must live until the parse has returned.
struct ProbeFinder {
    GramMatcher probe;
    const Bytes* neu;
};

bool FindByProbe(void* state, uint32_t from, Match* match, bool* exhausted) {
    auto* finder = static_cast<ProbeFinder*>(state);
    const uint32_t length = static_cast<uint32_t>(finder->neu->size());
    // The matcher insists on reporting this, but the parse's callback has no place for it, so it
    // is dropped.
    bool open;
    return FindGramMatchBefore(&finder->probe, finder->neu->data(), length, from, length, match,
                               exhausted, &open);
}

// The stream a parse writes, laid out as a build file, must keep the rules and give NEW back.
void ExpectSoundParse(const Bytes& old, const Bytes& neu, bool optimal, uint32_t shortestFresh) {
    GramMatcher matcher;
    const uint32_t oldLength = static_cast<uint32_t>(old.size());
    ASSERT_EQ(
        BuildGramMatcher(QuietRun(), &matcher, old.data(), oldLength, DefaultGramTuning(oldLength)),
        0u);
    // The probe is made from the matcher, so the matcher is released only after the parse has
    // finished with the probe.
    ProbeFinder finder = {MakeGramProbe(matcher, INT64_MAX / 4), &neu};
    const ParsePlan plan = {old.data(),    oldLength,
                            neu.data(),    static_cast<uint32_t>(neu.size()),
                            shortestFresh, {FindByProbe, &finder},
                            QuietRun()};
    // A stream without commands: the images and the name alone. The parse appends its commands
    // behind these bytes, which makes the buffer's contents a complete stream.
    const Bytes prefix = CommandStream(ImagesOf(old, neu), "new", {});
    BuildBuffer buffer;
    // Room for the prefix, for NEW written out as data, and for eight bytes more.
    ASSERT_EQ(AllocateBuildBuffer(QuietRun(), &buffer, prefix.size() + neu.size() + 8), 0u);
    AddToBuildBuffer(&buffer, prefix.data(), prefix.size());
    const bool written = optimal ? ParseOptimally(plan, &buffer) == OptimalOutcome::Written
                                 : ParseWithRepeats(plan, &buffer) == ParseOutcome::Written;
    EXPECT_TRUE(written);
    // The stream is copied out because the checks below run after the buffer is released.
    const Bytes stream(buffer.base, buffer.writePos);
    ReleaseBuildBuffer(&buffer);
    ReleaseGramMatcher(&matcher);
    // The same stream is laid out both stored and compressed, and has to pass the rules and
    // rebuild NEW either way.
    for (bool compress : {false, true}) {
        const Bytes file = BuildFileBytes(stream, compress);
        EXPECT_EQ(CheckBuildFileRules(file, oldLength).broken, "");
        uint8_t* result = nullptr;
        size_t resultLength = 0;
        EXPECT_EQ(delta_apply(file.data(), file.size(), old.data(), old.size(), nullptr, &result,
                              &resultLength, nullptr),
                  DELTA_OK);
        // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes. The
        // result belongs to the caller and goes back through delta_free.
        EXPECT_TRUE(Bytes(result, result + resultLength) == neu);
        delta_free(result);
    }
}

}  // namespace

TEST(OtherParses, EveryParseWritesASoundStream) {
    std::mt19937 random(31);
    for (int round = 0; round < 6; round++) {
        const Bytes text = Words(&random, 2000 + random() % 30000);
        const Bytes binary = RandomBytes(1000 + random() % 20000, random());
        // Four kinds of pair: edited text, edited binary data, two texts that share only their
        // vocabulary, and zeros that grow from 3000 to 5000 bytes, which no single match can cover
        // because OLD is shorter than NEW.
        for (const auto& [old, neu] : {std::pair<Bytes, Bytes>{text, Edited(&random, text)},
                                       {binary, Edited(&random, binary)},
                                       {text, Words(&random, 5000)},
                                       {Bytes(3000, 0), Bytes(5000, 0)}}) {
            SCOPED_TRACE(round);
            ExpectSoundParse(old, neu, true, 0);
            // The repeat-aware parse runs with two limits on its fresh matches, so both a low and
            // a higher setting must give a sound stream.
            for (uint32_t shortestFresh : {7u, 11u})
                ExpectSoundParse(old, neu, false, shortestFresh);
        }
    }
}

TEST(OtherParses, TextIsToldFromBinaries) {
    std::mt19937 random(32);
    EXPECT_TRUE(LooksLikeText(Words(&random, 10000).data(), 10000));
    EXPECT_FALSE(LooksLikeText(RandomBytes(10000, 33).data(), 10000));
    // An empty input has no bytes to judge and must not count as text; the null pointer must not
    // be read.
    EXPECT_FALSE(LooksLikeText(nullptr, 0));
}
