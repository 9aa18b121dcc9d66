/*
 * Holds the suffix matcher against a brute-force search that is simple enough to trust as a
 * reference. Generated pairs of OLD and NEW go through the same greedy pass twice, once with each
 * search, and the lists of matches must be equal in position, offset and length. Further tests
 * check the order of the suffix array, tiny inputs from every start, failing allocations and the
 * computed peak memory. A speed test, disabled by default, times construction and search. The
 * generators take a seeded random source, which they advance as they draw.
 */
#include "maker/suffix_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/host_faults.h"
#include "support/test_run.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// The question answered the slow, obvious way: every position of NEW against every offset of OLD.
bool NaiveFindNext(const Bytes& oldBytes, const Bytes& newBytes, uint32_t from, Match* match) {
    // `cur` has 64 bits so that adding kMinMatch cannot wrap. Positions with fewer than kMinMatch
    // bytes left are not tried, as no match fits there.
    for (uint64_t cur = from; cur + kMinMatch <= newBytes.size(); cur++) {
        uint32_t best = 0;
        uint32_t bestOffset = 0;
        for (uint32_t p = 0; p < oldBytes.size(); p++) {
            uint32_t length = 0;
            // A run ends at the first differing byte or at the end of either file, whichever comes
            // first.
            while (p + length < oldBytes.size() && cur + length < newBytes.size() &&
                   oldBytes[p + length] == newBytes[cur + length]) {
                length++;
            }
            // Strictly greater, so of several runs with the same length the one at the lowest
            // offset stays. The matcher has to settle ties the same way.
            if (length > best) {
                best = length;
                bestOffset = p;
            }
        }
        // The first position with a long enough run ends the search, even if a later one would
        // have a longer run.
        if (best >= kMinMatch) {
            *match = {static_cast<uint32_t>(cur), bestOffset, best};
            return true;
        }
    }
    return false;
}

using FindNext = std::function<bool(uint32_t from, Match* match)>;

// Collects matches from the start of NEW, each search beginning right behind the previous match.
// The pass ends because a match is never empty, so `from` grows each time.
std::vector<Match> GreedyPass(const FindNext& findNext) {
    std::vector<Match> matches;
    Match match;
    for (uint32_t from = 0; findNext(from, &match); from = match.position + match.length) {
        matches.push_back(match);
    }
    return matches;
}

// Turns the matches into text so that a failure shows them as (position,offset,length) and not as
// raw structs.
std::string Describe(const std::vector<Match>& matches) {
    std::string text;
    for (const Match& m : matches) {
        // Three numbers of up to ten digits, with brackets, commas, a space and the final zero,
        // take at most 36 bytes.
        char item[48];
        snprintf(item, sizeof item, "(%u,%u,%u) ", m.position, m.offset, m.length);
        text += item;
    }
    return text;
}

// A matcher that lives as long as this object. The tests keep OLD alive beside it, since the
// matcher is built over a pointer to those bytes.
struct Built {
    SuffixMatcher matcher;
    explicit Built(const Bytes& oldBytes) {
        EXPECT_EQ(BuildSuffixMatcher(ConsoleRun(), &matcher, oldBytes.data(),
                                     static_cast<uint32_t>(oldBytes.size())),
                  0u);
    }
    ~Built() { ReleaseSuffixMatcher(&matcher); }
    // The returned function holds this object and NEW by reference, so both must outlive it; a
    // temporary NEW would be gone before a later call.
    FindNext For(const Bytes& newBytes) const {
        return [this, &newBytes](uint32_t from, Match* match) {
            return FindNextSuffixMatch(&matcher, newBytes.data(),
                                       static_cast<uint32_t>(newBytes.size()), from, match);
        };
    }
};

// Compares the greedy passes of both; returns how many matches the reference found.
size_t ExpectSameGreedyPass(const Bytes& oldBytes, const Bytes& newBytes,
                            const std::string& label) {
    Built built(oldBytes);
    // The reference pass takes its next start from its own matches, not from the matcher's. One
    // wrong match can therefore shift all that follow, and the first difference in the two lists
    // is the one to look at.
    const std::vector<Match> expected = GreedyPass([&](uint32_t from, Match* match) {
        return NaiveFindNext(oldBytes, newBytes, from, match);
    });
    const std::vector<Match> actual = GreedyPass(built.For(newBytes));
    EXPECT_EQ(Describe(actual), Describe(expected)) << label;
    return expected.size();
}

// ---------------------------------------------------------------------------------------------
// Generated pairs.

struct Pair {
    Bytes oldBytes;
    Bytes newBytes;
};

// Values run from 0 to alphabet - 1, so an alphabet of 2 gives bytes 0 and 1, and an alphabet of 1
// gives zeros only. A small alphabet makes runs and ties frequent.
Bytes RandomOver(std::mt19937& random, size_t count, int alphabet) {
    Bytes bytes(count);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random() % alphabet);
    return bytes;
}

// Changes about one byte in `every` to a random other value.
void Sprinkle(std::mt19937& random, Bytes* bytes, uint32_t every) {
    for (uint8_t& b : *bytes) {
        // The step added is 1 to 255 modulo 256, never 0, so a chosen byte always changes: 250
        // with a step of 10 becomes 4.
        if (random() % every == 0)
            b = static_cast<uint8_t>(b + 1 + random() % 255);
    }
}

// NEW from pieces of OLD, each cut at a random place, with random bytes between.
Bytes Splice(std::mt19937& random, const Bytes& oldBytes, size_t count, int alphabet) {
    Bytes bytes;
    while (bytes.size() < count) {
        // OLD must not be empty, because its size is the divisor here.
        const size_t offset = random() % oldBytes.size();
        const size_t length = random() % 64;
        // A piece holds up to 63 bytes and is cut short where OLD ends, so some pieces are shorter
        // than the smallest match.
        for (size_t i = offset; i < oldBytes.size() && i < offset + length; i++) {
            bytes.push_back(oldBytes[i]);
        }
        const Bytes noise = RandomOver(random, random() % 12, alphabet);
        bytes.insert(bytes.end(), noise.begin(), noise.end());
    }
    // The last piece or its noise may overshoot, so the result is cut to the exact size.
    bytes.resize(count);
    return bytes;
}

Bytes Periodic(size_t count, const Bytes& period) {
    Bytes bytes(count);
    // The period must have at least one byte. The last repetition may be cut off.
    for (size_t i = 0; i < count; i++)
        bytes[i] = period[i % period.size()];
    return bytes;
}

Bytes Words(std::mt19937& random, size_t count) {
    static const char* const kWords[] = {"the ", "matcher ", "finds ", "a ",       "run ",
                                         "of ",  "bytes ",   "in ",    "OLD, ",    "and ",
                                         "NEW ", "keeps ",   "it.\n",  "longest ", "lowest "};
    std::string text;
    while (text.size() < count)
        text += kWords[random() % (sizeof kWords / sizeof *kWords)];
    // Cuts the text to exactly `count` bytes, possibly inside a word.
    text.resize(count);
    return ToBytes(text);
}

// Inserts, deletes and replaces short stretches, about one edit per `every` bytes.
Bytes Edit(std::mt19937& random, const Bytes& bytes, uint32_t every) {
    Bytes edited;
    // Walks the input once. A byte is copied unchanged unless the draw picks it for one of three
    // edits, which are equally likely.
    for (size_t i = 0; i < bytes.size(); i++) {
        if (random() % every != 0) {
            edited.push_back(bytes[i]);
            continue;
        }
        switch (random() % 3) {
            case 0:
                edited.push_back(static_cast<uint8_t>('A' + random() % 26));
                edited.push_back(bytes[i]);
                break;
            case 1:
                // Drops this byte and up to four behind it. The index may pass the end, which the
                // loop condition then catches.
                i += random() % 5;
                break;
            default:
                // Replaces the byte by a character that the word lists of this program part do not
                // contain.
                edited.push_back('#');
        }
    }
    return edited;
}

// A named recipe for a pair. The random source is passed in by reference, so a given seed fixes
// the pair.
struct Generator {
    const char* name;
    std::function<Pair(std::mt19937&)> make;
    bool mustMatch;  // the pair is made so that the reference finds matches
};

const Generator kGenerators[] = {
    {"unrelated random",
     [](std::mt19937& r) {
         return Pair{RandomOver(r, 2000, 256), RandomOver(r, 2000, 256)};
     },
     false},
    {"spliced random",
     [](std::mt19937& r) {
         Bytes oldBytes = RandomOver(r, 3000, 256);
         return Pair{oldBytes, Splice(r, oldBytes, 3000, 256)};
     },
     true},
    {"two-letter alphabet",
     [](std::mt19937& r) {
         // Only 128 different runs of seven exist over two letters, so two unrelated files of 1500
         // bytes share many, with ties nearly everywhere.
         Bytes oldBytes = RandomOver(r, 1500, 2);
         return Pair{oldBytes, RandomOver(r, 1500, 2)};
     },
     true},
    {"four letters spliced",
     [](std::mt19937& r) {
         Bytes oldBytes = RandomOver(r, 2000, 4);
         return Pair{oldBytes, Splice(r, oldBytes, 2000, 4)};
     },
     true},
    {"periodic, sparse changes",
     [](std::mt19937& r) {
         // NEW has at least 2500 bytes and OLD at most 2499, so even an unchanged stretch of NEW
         // can run past the end of OLD.
         const Bytes period = RandomOver(r, 1 + r() % 12, 256);
         Bytes newBytes = Periodic(2500 + r() % 500, period);
         Sprinkle(r, &newBytes, 150);
         return Pair{Periodic(2000 + r() % 500, period), newBytes};
     },
     true},
    {"zero-filled, sparse changes",
     [](std::mt19937& r) {
         // OLD has only two or three changed bytes on average, NEW about eighty. A run of zeros in
         // NEW thus agrees with OLD at thousands of offsets, and the lowest must be found among
         // them.
         Bytes oldBytes(6000 + r() % 2000, 0);
         Sprinkle(r, &oldBytes, 3000);
         Bytes newBytes(8000, 0);
         Sprinkle(r, &newBytes, 100);
         return Pair{oldBytes, newBytes};
     },
     true},
    {"zeros after a random head",
     [](std::mt19937& r) {
         // OLD is 500 random bytes followed by 3500 zeros, so the zero runs of NEW match far from
         // the start of OLD.
         Bytes oldBytes = RandomOver(r, 500, 256);
         oldBytes.resize(4000, 0);
         Bytes newBytes(3000, 0);
         Sprinkle(r, &newBytes, 60);
         return Pair{oldBytes, newBytes};
     },
     true},
    {"text with edits",
     [](std::mt19937& r) {
         Bytes oldBytes = Words(r, 3000);
         return Pair{oldBytes, Edit(r, oldBytes, 40)};
     },
     true},
    {"cut off by the ends",
     [](std::mt19937& r) {
         // NEW starts with OLD's tail and ends with a prefix of a stretch in OLD's middle.
         Bytes oldBytes = RandomOver(r, 800, 256);
         // The tail has 7 to 46 bytes, long enough for a match that has to stop at the end of OLD.
         const size_t tail = 7 + r() % 40;
         Bytes newBytes(oldBytes.end() - tail, oldBytes.end());
         const Bytes noise = RandomOver(r, 20, 256);
         newBytes.insert(newBytes.end(), noise.begin(), noise.end());
         // The stretch starts at 699 at the latest and has at most 66 bytes, so it ends by 765 and
         // stays inside OLD's 800.
         const size_t middle = r() % 700;
         newBytes.insert(newBytes.end(), oldBytes.begin() + middle,
                         oldBytes.begin() + middle + 7 + r() % 60);
         return Pair{oldBytes, newBytes};
     },
     true},
    {"ties at several offsets",
     [](std::mt19937& r) {
         // One block several times in OLD, each copy followed by different bytes; NEW holds the
         // block followed by bytes that continue one copy further than the others, or none.
         const Bytes block = RandomOver(r, 7 + r() % 20, 256);
         Bytes oldBytes;
         std::vector<Bytes> followers;
         for (int copy = 0; copy < 6; copy++) {
             const Bytes noise = RandomOver(r, r() % 30, 256);
             oldBytes.insert(oldBytes.end(), noise.begin(), noise.end());
             oldBytes.insert(oldBytes.end(), block.begin(), block.end());
             followers.push_back(RandomOver(r, 5, 256));
             oldBytes.insert(oldBytes.end(), followers.back().begin(), followers.back().end());
         }
         Bytes newBytes;
         for (int piece = 0; piece < 12; piece++) {
             newBytes.insert(newBytes.end(), block.begin(), block.end());
             const Bytes& follower = followers[r() % followers.size()];
             // Two bytes of one copy's follower make that copy the longest candidate. Without them
             // the copies agree on the block alone, and barring a chance agreement with the random
             // byte the lowest offset has to win.
             if (r() % 2)
                 newBytes.insert(newBytes.end(), follower.begin(), follower.begin() + 2);
             newBytes.push_back(static_cast<uint8_t>(r()));
         }
         return Pair{oldBytes, newBytes};
     },
     true},
};

TEST(SuffixMatcher, GreedyPassesMatchTheNaiveSearch) {
    for (const Generator& generator : kGenerators) {
        size_t total = 0;
        for (uint32_t seed = 1; seed <= 6; seed++) {
            // Each seed starts a fresh source, so the pair named in a failure can be made again
            // without running the earlier ones.
            std::mt19937 random(seed);
            const Pair pair = generator.make(random);
            total += ExpectSameGreedyPass(
                pair.oldBytes, pair.newBytes,
                std::string(generator.name) + ", seed " + std::to_string(seed));
        }
        // Two searches that both find nothing would also agree. This makes sure the comparison had
        // matches to compare, summed over the six seeds.
        if (generator.mustMatch) {
            EXPECT_GT(total, 0u) << generator.name;
        }
    }
}

// The suffix array itself, on texts long enough to reach the deeper levels of the sort: every
// offset once, each suffix smaller than the next.
void ExpectSortedSuffixes(const Bytes& text, const std::string& label) {
    // A failed assertion leaves only this function, so the caller still goes on to its next text.
    Built built(text);
    const uint32_t* suffixes = built.matcher.suffixes;
    ASSERT_NE(suffixes, nullptr) << label;
    // As many entries as offsets, all in range and none twice, means that every offset occurs
    // exactly once.
    std::vector<bool> seen(text.size(), false);
    for (size_t r = 0; r < text.size(); r++) {
        ASSERT_LT(suffixes[r], text.size()) << label;
        ASSERT_FALSE(seen[suffixes[r]]) << label << ": offset " << suffixes[r] << " twice";
        seen[suffixes[r]] = true;
    }
    // Comparing neighbours is enough, because the order of suffixes is transitive.
    for (size_t r = 1; r < text.size(); r++) {
        const size_t a = suffixes[r - 1];
        const size_t b = suffixes[r];
        const size_t common = std::min(text.size() - a, text.size() - b);
        // memcmp compares bytes as unsigned values. If the common part is equal, the shorter
        // suffix, which has the larger offset, must come first: in "aa" offset 1 stands before
        // offset 0.
        const int order = memcmp(text.data() + a, text.data() + b, common);
        // A suffix that is a prefix of the other comes first.
        ASSERT_TRUE(order < 0 || (order == 0 && a > b))
            << label << ": ranks " << r - 1 << " and " << r << " (offsets " << a << ", " << b
            << ")";
    }
}

TEST(SuffixMatcher, SuffixArrayIsSorted) {
    std::mt19937 random(5);
    // Random data with a block repeated in it: few ties among the LMS substrings, but ties that
    // take several rounds of doubling to settle.
    Bytes repeats = RandomOver(random, 60000, 256);
    const Bytes block = RandomOver(random, 900, 256);
    for (int copy = 0; copy < 12; copy++) {
        // Twelve copies of 900 bytes bring the text to 70800. A later copy may land inside an
        // earlier one and split it.
        repeats.insert(repeats.begin() + random() % repeats.size(), block.begin(), block.end());
    }
    Bytes zerosWithNoise(150000, 0);
    Sprinkle(random, &zerosWithNoise, 50);
    Bytes mixed = Words(random, 40000);
    const Bytes noise = RandomOver(random, 40000, 256);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    const Bytes period = RandomOver(random, 7, 256);
    Bytes nearlyPeriodic = Periodic(20000, period);
    // About ten changes in 20000 bytes leave long periodic stretches, whose suffixes differ only
    // far behind their start.
    Sprinkle(random, &nearlyPeriodic, 2000);
    const struct {
        const char* name;
        Bytes text;
    } cases[] = {
        {"random", RandomOver(random, 200000, 256)},
        {"random, repeated block", repeats},
        {"two letters", RandomOver(random, 100000, 2)},
        {"three letters", RandomOver(random, 100000, 3)},
        {"words", Words(random, 100000)},
        {"words then noise", mixed},
        {"zeros with noise", zerosWithNoise},
        {"nearly periodic", nearlyPeriodic},
        {"one byte value", Bytes(5000, 'x')},
        {"fibonacci-like",
         [] {
             // Each string is the previous one followed by the one before it: a, ab, aba, abaab.
             // The loop stops at the first length of 30000 or more, which is 46368, giving a text
             // full of repeats without a fixed period.
             std::string a = "a", b = "ab";
             while (b.size() < 30000) {
                 std::string next = b + a;
                 a = b;
                 b = next;
             }
             return ToBytes(b);
         }()},
    };
    for (const auto& c : cases)
        ExpectSortedSuffixes(c.text, c.name);
}

// Tiny inputs, from every start position: OLD and NEW of 1 to 10 bytes over two letters, so that
// runs, cut-offs and ties are frequent.
TEST(SuffixMatcher, TinyInputsFromEveryStart) {
    std::mt19937 random(7);
    size_t found = 0;
    for (uint32_t oldLength = 1; oldLength <= 10; oldLength++) {
        for (uint32_t newLength = 1; newLength <= 10; newLength++) {
            for (int trial = 0; trial < 20; trial++) {
                const Bytes oldBytes = RandomOver(random, oldLength, 2);
                // The second ten trials use a single byte value for NEW, so it is one run of zeros
                // that meets whatever zeros OLD has.
                const Bytes newBytes = RandomOver(random, newLength, trial < 10 ? 2 : 1);
                Built built(oldBytes);
                // The last start equals the length of NEW, where nothing is left to search and the
                // answer must be no match.
                for (uint32_t from = 0; from <= newLength; from++) {
                    Match expected{};
                    Match actual{};
                    const bool expectedFound = NaiveFindNext(oldBytes, newBytes, from, &expected);
                    const bool actualFound = built.For(newBytes)(from, &actual);
                    ASSERT_EQ(actualFound, expectedFound)
                        << "old " << oldLength << " new " << newLength << " from " << from;
                    // Without a match there is nothing to compare, as the reference leaves its
                    // output untouched.
                    if (!expectedFound)
                        continue;
                    found++;
                    EXPECT_EQ(Describe({actual}), Describe({expected}));
                }
            }
        }
    }
    // Guards against a test that passes because none of the tiny pairs held a match.
    EXPECT_GT(found, 0u);
}

TEST(SuffixMatcher, EveryAllocationFailureIsReported) {
    const Bytes oldBytes = RandomBytes(5000, 3);
    ClearHostFault();
    Built clean(oldBytes);
    // The clean build shows how many allocations one construction makes. The loop then fails each
    // of them in turn, the first, the second and so on, with the same OLD.
    const uint32_t allocations = HostCallCount(HostCall::DosAllocMem);
    ASSERT_GT(allocations, 0u);
    for (uint32_t nth = 1; nth <= allocations; nth++) {
        PlanHostFault(HostCall::DosAllocMem, nth, ENOMEM);
        SuffixMatcher matcher;
        BeginCapture();
        const Status status = BuildSuffixMatcher(ConsoleRun(), &matcher, oldBytes.data(),
                                                 static_cast<uint32_t>(oldBytes.size()));
        const Captured console = EndCapture();
        // The planned fault is removed before the checks, so it cannot reach anything that runs
        // afterwards.
        ClearHostFault();
        EXPECT_EQ(status, static_cast<Status>(ENOMEM)) << "allocation " << nth;
        EXPECT_NE(console.err.find("ERROR(@95): Could not allocate a buffer of "),
                  std::string::npos)
            << console.err;
        EXPECT_NE(console.err.find("(DosRc = " + std::to_string(ENOMEM) + ")"), std::string::npos);
        // A failed build must leave no pointers behind, or the releases below would free memory
        // that is already gone.
        EXPECT_EQ(matcher.suffixes, nullptr);
        EXPECT_EQ(matcher.filter, nullptr);
        Match match;
        // Even on a matcher whose build failed, a search must answer that there is no match.
        EXPECT_FALSE(FindNextSuffixMatch(&matcher, oldBytes.data(), 5000, 0, &match));
        ReleaseSuffixMatcher(&matcher);
        // The second call checks that releasing a matcher that is already released does no harm.
        ReleaseSuffixMatcher(&matcher);
    }
}

TEST(SuffixMatcher, PeakMemoryStaysWithinTwelveBytesPerByte) {
    // The lengths go up to the largest 32-bit value. Nothing of that size is allocated, since only
    // the peak is computed.
    for (uint64_t length : {7ull, 100ull, 4096ull, 65537ull, 1ull << 20, 30000000ull,
                            (1ull << 31) + 5, 0xFFFFFFFFull}) {
        const uint64_t peak = SuffixMatcherPeakBytes(static_cast<uint32_t>(length));
        // Small OLDs pay for fixed tables of a few kilobytes.
        EXPECT_LE(peak, length * 12 + 8192) << length;
        EXPECT_GE(peak, length * 4) << length;  // the suffix array alone
    }
}

// ---------------------------------------------------------------------------------------------
// Timing, run by hand: build with -DCMAKE_BUILD_TYPE=Release and pass
// --gtest_also_run_disabled_tests --gtest_filter='*Speed*'.

double Seconds(std::chrono::steady_clock::time_point start) {
    // The steady clock never runs backwards, so a change of the system time cannot spoil a
    // measurement.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prose-like text: words from a vocabulary of 5000, picked with a Zipf-like skew.
Bytes Prose(std::mt19937& random, size_t count) {
    std::vector<std::string> vocabulary;
    while (vocabulary.size() < 5000) {
        // Two to nine letters, then a space or, for about one word in twelve, a full stop and a
        // line break.
        std::string word(2 + random() % 8, ' ');
        for (char& c : word)
            c = static_cast<char>('a' + random() % 26);
        vocabulary.push_back(word + (random() % 12 == 0 ? ".\n" : " "));
    }
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::string text;
    while (text.size() < count) {
        // The power lies from 1 up to, but not including, 5000, so the index stays inside the
        // vocabulary. A draw of 0.5 gives 70.7 and thus index 69: half of all picks fall on the
        // first seventy words.
        text += vocabulary[static_cast<size_t>(std::pow(5000.0, uniform(random))) - 1];
    }
    text.resize(count);
    return ToBytes(text);
}

// Times the construction and one greedy pass; the share of NEW the matches cover must lie in
// [minimumCovered, maximumCovered].
void TimeOne(const char* name, const Bytes& oldBytes, const Bytes& newBytes, double minimumCovered,
             double maximumCovered) {
    // Construction and search are timed apart, because the first depends on OLD alone and the
    // second also on NEW.
    auto start = std::chrono::steady_clock::now();
    Built built(oldBytes);
    const double buildSeconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    uint64_t covered = 0;
    size_t count = 0;
    Match match;
    // Counts what the matches cover instead of storing them, so the time measured is not spent on
    // growing a list.
    for (uint32_t from = 0; built.For(newBytes)(from, &match);
         from = match.position + match.length) {
        covered += match.length;
        count++;
    }
    const double querySeconds = Seconds(start);
    printf(
        "%-28s OLD %6.1f MB: build %6.3f s (%6.1f MB/s); NEW %6.1f MB: pass %6.3f s "
        "(%7.1f MB/s), %zu matches covering %.1f%%\n",
        name, oldBytes.size() / 1e6, buildSeconds, oldBytes.size() / 1e6 / buildSeconds,
        newBytes.size() / 1e6, querySeconds, newBytes.size() / 1e6 / querySeconds, count,
        100.0 * covered / newBytes.size());
    // The limits are shares of NEW, turned into bytes here. They catch a matcher that is fast only
    // because it finds too little.
    EXPECT_GE(covered, minimumCovered * newBytes.size()) << name;
    EXPECT_LE(covered, maximumCovered * newBytes.size()) << name;
}

TEST(SuffixMatcher, DISABLED_Speed) {
    std::mt19937 random(11);
    {
        // The blocks free their large buffers before the next case begins.
        const Bytes oldBytes = RandomOver(random, 30000000, 256);
        // Both limits are 0, so a single match between the unrelated files fails the case.
        TimeOne("random, unrelated", oldBytes, RandomOver(random, 30000000, 256), 0.0, 0.0);
        Bytes edited = oldBytes;
        Sprinkle(random, &edited, 1000);
        TimeOne("random, 1 change in 1000", oldBytes, edited, 0.99, 1.0);
    }
    {
        Bytes newBytes(10 << 20, 0);
        // Sets bytes 99, 199 and so on. OLD holds only zeros, so these can never match and the
        // matches can cover 99 of every 100 bytes, which lies between the limits of 0.98 and
        // 0.995.
        for (size_t i = 99; i < newBytes.size(); i += 100)
            newBytes[i] = 1;
        TimeOne("zeros, 1 change in 100", Bytes(10 << 20, 0), newBytes, 0.98, 0.995);
    }
    {
        const Bytes period = RandomOver(random, 13, 256);
        Bytes newBytes = Periodic(10 << 20, period);
        // One byte in a hundred changes on average, so unchanged stretches are usually much longer
        // than the period of 13 and agree with OLD at very many offsets.
        Sprinkle(random, &newBytes, 100);
        TimeOne("periodic 13, 1 in 100", Periodic(10 << 20, period), newBytes, 0.9, 1.0);
    }
    {
        const Bytes oldBytes = Prose(random, 30000000);
        // Both passes use the same OLD; the closer edits of the second leave shorter matches,
        // hence its lower limit.
        TimeOne("prose, 1 edit in 200", oldBytes, Edit(random, oldBytes, 200), 0.95, 1.0);
        TimeOne("prose, 1 edit in 50", oldBytes, Edit(random, oldBytes, 50), 0.9, 1.0);
    }
    {
        // Fifteen words only: every stretch between two edits occurs thousands of times.
        const Bytes oldBytes = Words(random, 30000000);
        // With an edit about every 20 bytes many stretches are too short to match, so half of NEW
        // is enough here.
        TimeOne("15-word text, 1 edit in 20", oldBytes, Edit(random, oldBytes, 20), 0.5, 1.0);
    }
}

}  // namespace
