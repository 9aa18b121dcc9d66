// Every input that ever made a fuzz target fail, and the seed corpora, replayed through the very
// checks the targets run. Under the sanitizer build these also catch what ASan and UBSan see.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/checks.h"
#include "support/test_support.h"

using namespace delta;

namespace {

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> files;
    if (!std::filesystem::is_directory(folder))
        return files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

const std::string kCorpus = FUZZ_DIR "/corpus/";
const std::string kRegressions = FUZZ_DIR "/regressions/";

ReplayOutcome ReplayQuietly(const std::string& path) {
    const Bytes input = ReadFileBytes(path);
    BeginCapture();
    ReplayOutcome outcome = CheckBuildFileReplay(input.data(), input.size());
    EndCapture();
    return outcome;
}

SectionedOutcome SectionedQuietly(const std::string& path) {
    const Bytes input = ReadFileBytes(path);
    BeginCapture();
    SectionedOutcome outcome = CheckSectionedReplay(input.data(), input.size());
    EndCapture();
    return outcome;
}

std::string RoundTripQuietly(const std::string& path) {
    const Bytes input = ReadFileBytes(path);
    BeginCapture();
    const std::string failure = CheckRoundTrip(input.data(), input.size());
    EndCapture();
    return failure;
}

}  // namespace

// The seeds are real build files with their OLD: each must apply and verify.
TEST(FuzzRegression, SeedBuildFilesApplyAndVerify) {
    const std::vector<std::string> seeds = FilesIn(kCorpus + "apply_build_file");
    ASSERT_FALSE(seeds.empty());
    for (const std::string& seed : seeds) {
        const ReplayOutcome outcome = ReplayQuietly(seed);
        EXPECT_TRUE(outcome.replayed) << seed;
        EXPECT_EQ(outcome.status, 0u) << seed;
        EXPECT_EQ(outcome.failure, "") << seed;
    }
}

TEST(FuzzRegression, FormerApplyFindingsKeepTheirPromises) {
    const std::vector<std::string> findings = FilesIn(kRegressions + "apply_build_file");
    if (findings.empty())
        GTEST_SKIP() << "no finding of the apply target recorded";
    for (const std::string& finding : findings)
        EXPECT_EQ(ReplayQuietly(finding).failure, "") << finding;
}

// The seeds are the sections of real level-3 files, uncompressed: each must apply and verify once
// its AFTER CRC is that of the result.
TEST(FuzzRegression, SeedSectionsApplyAndVerify) {
    const std::vector<std::string> seeds = FilesIn(kCorpus + "sectioned_reader");
    ASSERT_FALSE(seeds.empty());
    for (const std::string& seed : seeds) {
        const SectionedOutcome outcome = SectionedQuietly(seed);
        EXPECT_EQ(outcome.status, 0u) << seed;
        EXPECT_EQ(outcome.failure, "") << seed;
    }
}

TEST(FuzzRegression, FormerSectionedReaderFindingsKeepTheirPromises) {
    const std::vector<std::string> findings = FilesIn(kRegressions + "sectioned_reader");
    if (findings.empty())
        GTEST_SKIP() << "no finding of the level-3 reader's target recorded";
    for (const std::string& finding : findings)
        EXPECT_EQ(SectionedQuietly(finding).failure, "") << finding;
}

TEST(FuzzRegression, SeedPairsAndFormerFindingsRoundTrip) {
    std::vector<std::string> inputs = FilesIn(kCorpus + "round_trip");
    ASSERT_FALSE(inputs.empty());
    const std::vector<std::string> findings = FilesIn(kRegressions + "round_trip");
    inputs.insert(inputs.end(), findings.begin(), findings.end());
    for (const std::string& input : inputs)
        EXPECT_EQ(RoundTripQuietly(input), "") << input;
}
