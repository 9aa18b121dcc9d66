// Making and applying build files through delta.h: the bytes made are deltagen's, applying gives
// NEW back, and a wrong OLD or damaged build file ends with its status and report.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "api/api_test_support.h"
#include "delta.h"
#include "support/test_support.h"

namespace {

using namespace api_test;

// deltaply's status for a build file that ends before its header or commands do.
constexpr delta_status kBuildFileCutShort = DELTA_BUILD_FILE_TRUNCATED;

// Each TEST_P below runs once per entry of Pairs(), with the pair taken from GetParam().
class ApiPairs : public testing::TestWithParam<Pair> {};

// The program, the in-memory call and the file call must all give the same bytes for the same
// pair. The in-memory call has no file to take NEW's time from, so it gets the stamp that was set
// on the file deltagen read.
TEST_P(ApiPairs, MakeGivesTheBytesDeltagenWrites) {
    const Pair& pair = GetParam();
    ScratchDir dir;
    WriteFileBytes(dir.Path("old"), pair.oldBytes);
    WriteFileBytes(dir.Path("new"), pair.newBytes);
    const delta_date_time stamp = SetKnownLastWrite(dir.Path("new"));
    ASSERT_NE(stamp.date, 0);
    const ProgramResult run =
        RunProgram(DELTAGEN_PATH, {"old", "new", "build"}, dir.path, {}, {"DELTAGEN"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const Bytes expected = ReadFileBytes(dir.Path("build"));
    ASSERT_GT(expected.size(), kHeaderLength);

    // The expected bytes were made once, so these rounds also show that the number of threads has
    // no effect on the build file.
    for (const int threads : {DELTA_THREADS_AUTO, 1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        delta_options options;
        delta_options_init(&options);
        options.threads = threads;
        const Made made = Make(pair.oldBytes, pair.newBytes, "new", &stamp, &options);
        ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
        EXPECT_EQ(made.result.report, 0);
        EXPECT_TRUE(made.build == expected);
    }

    // No stamp is passed here: the result can equal deltagen's only if the call takes the time
    // from the NEW file itself. The null options stand for the defaults.
    delta_result result;
    ASSERT_EQ(delta_make_file(dir.Path("old").c_str(), dir.Path("new").c_str(),
                              dir.Path("made").c_str(), "new", nullptr, &result),
              DELTA_OK)
        << result.text;
    EXPECT_TRUE(ReadFileBytes(dir.Path("made")) == expected);
}

TEST_P(ApiPairs, ApplyGivesNewBack) {
    const Pair& pair = GetParam();
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;

    const Applied applied = Apply(made.build, pair.oldBytes);
    ASSERT_EQ(applied.status, DELTA_OK) << applied.result.text;
    EXPECT_TRUE(applied.bytes == pair.newBytes);
    // OLD is the BEFORE image, so the commands are applied even when NEW is the same.
    EXPECT_EQ(applied.result.already_up_to_date, 0);
    EXPECT_EQ(applied.result.report, 0);
}

// Here the target already holds NEW. The apply must succeed, say so in already_up_to_date, and
// still hand back NEW's bytes.
TEST_P(ApiPairs, ApplyToNewIsAlreadyUpToDate) {
    const Pair& pair = GetParam();
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;

    const Applied applied = Apply(made.build, pair.newBytes);
    ASSERT_EQ(applied.status, DELTA_OK) << applied.result.text;
    // When NEW is OLD, NEW is the BEFORE image too, which is checked first.
    EXPECT_EQ(applied.result.already_up_to_date, pair.oldBytes == pair.newBytes ? 0 : 1);
    EXPECT_TRUE(applied.bytes == pair.newBytes);
}

TEST_P(ApiPairs, ApplyToAWrongOldFails) {
    const Pair& pair = GetParam();
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;

    Bytes wrong = pair.oldBytes;
    // Flipping one bit always changes the byte, for example 0x41 to 0x61, and keeps the length, so
    // only the content can give the wrong OLD away. The index needs a non-empty OLD. An empty one
    // would not get this far, because its make is refused and the assertion above ends the test.
    wrong[wrong.size() / 2] ^= 0x20;
    const Applied applied = Apply(made.build, wrong);
    EXPECT_EQ(applied.status, DELTA_OLD_MATCHES_NEITHER_IMAGE);
    EXPECT_EQ(applied.result.status, DELTA_OLD_MATCHES_NEITHER_IMAGE);
    EXPECT_EQ(applied.result.report, 276);
    EXPECT_NE(applied.result.text[0], '\0');
    EXPECT_EQ(applied.result.already_up_to_date, 0);
    EXPECT_FALSE(applied.gotBlock);
}

// The pair's name becomes the end of the test's name, so names must be unique and hold only
// letters, digits and underscores, or GoogleTest rejects the suite.
INSTANTIATE_TEST_SUITE_P(Pairs, ApiPairs, testing::ValuesIn(Pairs()),
                         [](const testing::TestParamInfo<Pair>& info) { return info.param.name; });

// Which status a refusal gives is left open. What is fixed is that the returned status and the one
// in the result agree, that a report number and text come with it, and that no block is handed
// out.
TEST(ApiMake, EmptyOldOrNewIsRefused) {
    const Bytes some = ToBytes("some bytes");
    for (const bool emptyOld : {true, false}) {
        SCOPED_TRACE(emptyOld ? "empty OLD" : "empty NEW");
        const Made made = emptyOld ? Make(Bytes(), some) : Make(some, Bytes());
        EXPECT_NE(made.status, DELTA_OK);
        EXPECT_EQ(made.result.status, made.status);
        EXPECT_NE(made.result.report, 0);
        EXPECT_NE(made.result.text[0], '\0');
        EXPECT_FALSE(made.gotBlock);
    }
}

// One damaged build file and the status it must end with. The build is a copy of its own, but
// `old` points into the DamageCases object that made the entry, so that object has to outlive it.
struct Damage {
    const char* name;
    Bytes build;
    const Bytes* old;
    delta_status status;
};

// The build files of a stored and of a compressed pair, and each of them damaged in one way.
struct DamageCases {
    // Members are initialised in the order they are declared, so the pairs must stay above the
    // builds made from them.
    Pair stored = Pairs()[0];
    Pair compressed = Pairs()[2];
    Bytes storedBuild = Make(stored.oldBytes, stored.newBytes).build;
    Bytes compressedBuild = Make(compressed.oldBytes, compressed.newBytes).build;

    // Takes the bytes by value, so the caller's build file stays whole for the next case. `at`
    // must be less than the size.
    static Bytes Changed(Bytes bytes, size_t at, uint8_t value) {
        bytes[at] = value;
        return bytes;
    }
    // Keeps the first `length` bytes. `length` must not exceed the size, or the end iterator would
    // lie outside the block.
    static Bytes Cut(const Bytes& bytes, size_t length) {
        return Bytes(bytes.begin(), bytes.begin() + length);
    }

    // Each entry has one fault, so its status can only come from the check for that fault. The
    // compressed build is used just where the zlib stream itself is damaged: its first byte sits
    // at kHeaderLength, straight after the header.
    std::vector<Damage> Cases() const {
        const Bytes* s = &stored.oldBytes;
        const Bytes* c = &compressed.oldBytes;
        return {
            {"not a build file", Changed(storedBuild, 1, 'X'), s, DELTA_NOT_A_BUILD_FILE},
            {"garbage", RandomBytes(500, 21), s, DELTA_NOT_A_BUILD_FILE},
            {"complete flag 0", Changed(storedBuild, 0, 0), s, DELTA_INCOMPLETE_BUILD_FILE},
            {"other level", Changed(storedBuild, 19, 4), s, DELTA_OTHER_FORMAT_LEVEL},
            {"other level, high byte", Changed(storedBuild, 20, 1), s, DELTA_OTHER_FORMAT_LEVEL},
            {"empty", Bytes(), s, kBuildFileCutShort},
            {"cut in the header", Cut(storedBuild, 20), s, kBuildFileCutShort},
            {"cut in the image record", Cut(storedBuild, kHeaderLength + 10), s,
             kBuildFileCutShort},
            {"cut in the commands", Cut(storedBuild, storedBuild.size() - 3), s,
             kBuildFileCutShort},
            {"bad zlib header", Changed(compressedBuild, kHeaderLength, 0), c,
             DELTA_DAMAGED_COMMANDS},
            {"zlib stream cut short", Cut(compressedBuild, compressedBuild.size() - 8), c,
             DELTA_DAMAGED_COMMANDS},
        };
    }
};

TEST(ApiApply, DamagedBuildFilesFailWithTheirStatus) {
    const DamageCases damage;
    // An inflated length of 0 marks stored commands. If Pairs() were reordered, the cases would
    // damage the wrong kind of build file, and these two checks would stop the test first.
    ASSERT_EQ(Le32(damage.storedBuild, kInflatedLengthAt), 0u);
    ASSERT_NE(Le32(damage.compressedBuild, kInflatedLengthAt), 0u);
    for (const Damage& c : damage.Cases()) {
        SCOPED_TRACE(c.name);
        const Applied applied = Apply(c.build, *c.old);
        EXPECT_EQ(applied.status, c.status) << applied.result.text;
        EXPECT_EQ(applied.result.status, c.status);
        EXPECT_NE(applied.result.report, 0);
        EXPECT_NE(applied.result.text[0], '\0');
        EXPECT_FALSE(applied.gotBlock);

        // Inspecting needs no OLD, yet must find the same fault as the apply. `info` starts as
        // null so that the delta_free below is valid even when the failed call leaves it alone.
        delta_build_info* info = nullptr;
        delta_result inspected;
        EXPECT_EQ(delta_inspect(c.build.data(), c.build.size(), nullptr, &info, nullptr, nullptr,
                                &inspected),
                  c.status)
            << inspected.text;
        EXPECT_NE(inspected.text[0], '\0');
        delta_free(info);
    }
}

// Whatever a build file's bytes, an apply ends with a status. A success is checked against what
// the same bytes claim: the apply verifies NEW's length and CRC-32 against the image record.
TEST(ApiApply, MutatedBuildFilesEndWithAStatus) {
    const DamageCases damage;
    // The fixed seed gives the same mutations on each run, so the round number in the trace is
    // enough to find a failing one again.
    std::mt19937 random(31);
    int successes = 0;
    for (int round = 0; round < 400; round++) {
        const bool compressed = round % 2 == 1;
        const Pair& pair = compressed ? damage.compressed : damage.stored;
        Bytes build = compressed ? damage.compressedBuild : damage.storedBuild;
        // One to four writes. Two may hit the same byte, or a write may repeat the value already
        // there, so a build can come through unchanged and its apply may rightly succeed.
        const int changes = 1 + random() % 4;
        for (int i = 0; i < changes; i++)
            build[random() % build.size()] = static_cast<uint8_t>(random());
        // About one round in four also cuts the build, to a length from 0 to one less than its
        // size.
        if (random() % 4 == 0)
            build.resize(random() % build.size());
        SCOPED_TRACE("round " + std::to_string(round));

        const Applied applied = Apply(build, pair.oldBytes);
        if (applied.status != DELTA_OK) {
            EXPECT_EQ(applied.result.status, applied.status);
            EXPECT_NE(applied.result.text[0], '\0');
            EXPECT_FALSE(applied.gotBlock);
            continue;
        }
        successes++;
        delta_build_info* info = nullptr;
        ASSERT_EQ(
            delta_inspect(build.data(), build.size(), nullptr, &info, nullptr, nullptr, nullptr),
            DELTA_OK);
        EXPECT_EQ(applied.bytes.size(), info->after_length);
        EXPECT_EQ(Crc(applied.bytes), info->after_crc);
        delta_free(info);
    }
    // Most changes are caught, so the loop has tested the failures.
    EXPECT_LT(successes, 200);
}

TEST(ApiVersion, MatchesTheHeader) {
    EXPECT_EQ(delta_version(), static_cast<unsigned>(DELTA_VERSION));
    // The number packs two decimal digits each for minor and patch: 1.2.3 would give 10203.
    EXPECT_EQ(delta_version(),
              DELTA_VERSION_MAJOR * 10000u + DELTA_VERSION_MINOR * 100u + DELTA_VERSION_PATCH);
    EXPECT_STREQ(delta_version_string(), DELTA_VERSION_STRING);
    // Freeing null must do nothing, which the tests rely on when they free an `info` that was not
    // set.
    delta_free(nullptr);
}

}  // namespace
