// What a caller controls in a run through delta_options: the callbacks that tell it how the run
// goes, the flag that cancels it, the memory it may take, and runs on several threads at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "delta.h"
#include "support/test_support.h"

namespace {

using namespace api_test;

// What the callbacks said during a run, in the order of the calls. Texts are copied into strings,
// so a test can look at them after the run has ended, whatever happens to the library's own
// buffers.
struct Told {
    std::string output;
    std::vector<std::pair<int, std::string>> reports;
    std::vector<std::string> listing;
    struct Step {
        delta_progress_stage stage;
        uint64_t done;
        uint64_t total;
    };
    std::vector<Step> progress;
};

// The options keep a plain pointer to `told`, which must outlive each run that uses them. The
// lambdas capture nothing, since only then do they convert to C function pointers; they reach
// their state through `context` instead.
delta_options OptionsTelling(Told* told) {
    delta_options options;
    delta_options_init(&options);
    options.callbacks.context = told;
    // The text comes with a length, so it is appended by that length and not read up to a zero
    // byte.
    options.callbacks.output = [](void* context, const char* text, size_t length) {
        static_cast<Told*>(context)->output.append(text, length);
    };
    options.callbacks.report = [](void* context, int number, const char* text) {
        static_cast<Told*>(context)->reports.emplace_back(number, text);
    };
    options.callbacks.listing = [](void* context, const char* line) {
        static_cast<Told*>(context)->listing.emplace_back(line);
    };
    options.callbacks.progress = [](void* context, delta_progress_stage stage, uint64_t done,
                                    uint64_t total) {
        static_cast<Told*>(context)->progress.push_back({stage, done, total});
    };
    return options;
}

// The code bytes of a build file's commands, as delta_inspect walks them.
std::vector<uint8_t> CommandCodes(const Bytes& build) {
    // The walk's status is not passed on: a walk that fails shows only as missing codes, so a
    // caller should check the list. The END command is not among the codes, which is why the
    // listing test adds it by hand.
    std::vector<uint8_t> codes;
    delta_build_info* info = nullptr;
    delta_inspect(
        build.data(), build.size(), nullptr, &info,
        [](void* context, const delta_command* command) {
            static_cast<std::vector<uint8_t>*>(context)->push_back(command->code);
            return 0;
        },
        &codes, nullptr);
    delta_free(info);
    return codes;
}

TEST(ApiCallbacks, FailingApplyFileReportsOnce) {
    const Pair pair = Pairs()[0];
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK);
    ScratchDir dir;
    WriteFileBytes(dir.Path("build"), made.build);
    // These bytes are neither OLD nor NEW, so the apply has to stop before it writes to the
    // target.
    const Bytes wrong = ToBytes("not the OLD this build file was made from");
    WriteFileBytes(dir.Path("target"), wrong);

    Told told;
    delta_options options = OptionsTelling(&told);
    // One callback is taken out while the others stay, so the run also shows that a single null
    // callback is accepted.
    options.callbacks.listing = nullptr;
    delta_result result;
    EXPECT_EQ(delta_apply_file(dir.Path("build").c_str(), dir.Path("target").c_str(), nullptr,
                               &options, &result),
              DELTA_OLD_MATCHES_NEITHER_IMAGE);
    // The failure must reach the callback exactly once, with the same number and text as the
    // result holds. A second report, say from an outer layer repeating an inner one, would fail
    // here.
    ASSERT_EQ(told.reports.size(), 1u);
    EXPECT_EQ(told.reports[0].first, 276);
    EXPECT_EQ(told.reports[0].first, result.report);
    EXPECT_EQ(told.reports[0].second, result.text);
    EXPECT_NE(told.output, "");
    EXPECT_TRUE(ReadFileBytes(dir.Path("target")) == wrong);
    // The exact listing shows that no working file is left in the folder after the failure.
    EXPECT_EQ(FolderListing(dir.path), (std::vector<std::string>{"build", "target"}));
}

TEST(ApiCallbacks, ListingHasADebugLinePerCommand) {
    const Pair pair = Pairs()[1];
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK);
    ScratchDir dir;
    WriteFileBytes(dir.Path("build"), made.build);
    // The apply works in place: the target holds OLD before the call and must hold NEW after it.
    WriteFileBytes(dir.Path("target"), pair.oldBytes);

    Told told;
    const delta_options options = OptionsTelling(&told);
    delta_result result;
    ASSERT_EQ(delta_apply_file(dir.Path("build").c_str(), dir.Path("target").c_str(), nullptr,
                               &options, &result),
              DELTA_OK)
        << result.text;
    EXPECT_TRUE(ReadFileBytes(dir.Path("target")) == pair.newBytes);
    EXPECT_TRUE(told.reports.empty());

    // The codes come from a separate walk of the same build file, so the listing is compared with
    // something that the apply did not produce.
    std::vector<uint8_t> codes = CommandCodes(made.build);
    ASSERT_FALSE(codes.empty());
    codes.push_back(0x03);  // END
    ASSERT_EQ(told.listing.size(), codes.size());
    for (size_t i = 0; i < codes.size(); i++) {
        // Four characters and the closing zero fit easily; code 3 is printed as 0x03.
        char code[8];
        snprintf(code, sizeof code, "0x%02X", codes[i]);
        // Searching backwards from position 0 can match only at the start, so this tests for the
        // prefix.
        EXPECT_EQ(told.listing[i].rfind("DEBUG: ", 0), 0u) << told.listing[i];
        EXPECT_NE(told.listing[i].find(code), std::string::npos) << told.listing[i];
    }
}

TEST(ApiCallbacks, ProgressOfMakeRunsFromBeginToEnd) {
    const Pair pair = Pairs()[1];
    Told told;
    const delta_options options = OptionsTelling(&told);
    const Made made = Make(pair.oldBytes, pair.newBytes, "new", nullptr, &options);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;

    const auto& steps = told.progress;
    // The least that can come is BEGIN, one SEARCH step and END. The checks on steps[1] need this
    // assertion before them.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps.front().stage, DELTA_PROGRESS_BEGIN);
    EXPECT_EQ(steps[1].stage, DELTA_PROGRESS_SEARCH);
    EXPECT_EQ(steps[1].done, 0u);
    EXPECT_EQ(steps.back().stage, DELTA_PROGRESS_END);
    EXPECT_EQ(steps.back().done, steps.back().total);
    EXPECT_GT(steps.back().total, 0u);
    // Between the first and last step there may be SEARCH steps only. `done` may stand still but
    // never fall or pass the total, and the total must be the one END gives, so a caller can draw
    // a bar from the first SEARCH step on.
    uint64_t done = 0;
    for (size_t i = 1; i + 1 < steps.size(); i++) {
        EXPECT_EQ(steps[i].stage, DELTA_PROGRESS_SEARCH);
        EXPECT_GE(steps[i].done, done);
        EXPECT_LE(steps[i].done, steps[i].total);
        EXPECT_EQ(steps[i].total, steps.back().total);
        done = steps[i].done;
    }
}

TEST(ApiCancel, FlagAlreadySetCancelsEveryCall) {
    const Pair pair = Pairs()[1];
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK);
    // The flag is set before any call starts and is never cleared, so one set of options serves
    // all four calls below.
    int cancel = 1;
    delta_options options;
    delta_options_init(&options);
    options.cancel = &cancel;

    const Made cancelledMake = Make(pair.oldBytes, pair.newBytes, "new", nullptr, &options);
    EXPECT_EQ(cancelledMake.status, DELTA_CANCELLED);
    EXPECT_FALSE(cancelledMake.gotBlock);
    const Applied cancelledApply = Apply(made.build, pair.oldBytes, &options);
    EXPECT_EQ(cancelledApply.status, DELTA_CANCELLED);
    EXPECT_EQ(cancelledApply.result.status, DELTA_CANCELLED);
    EXPECT_FALSE(cancelledApply.gotBlock);

    ScratchDir dir;
    WriteFileBytes(dir.Path("build"), made.build);
    WriteFileBytes(dir.Path("old"), pair.oldBytes);
    WriteFileBytes(dir.Path("new"), pair.newBytes);
    // The target is written before the listing is taken, so `before` describes the folder exactly
    // as the cancelled calls find it.
    WriteFileBytes(dir.Path("target"), pair.oldBytes);
    const std::vector<std::string> before = FolderListing(dir.path);
    delta_result result;
    EXPECT_EQ(delta_apply_file(dir.Path("build").c_str(), dir.Path("target").c_str(), nullptr,
                               &options, &result),
              DELTA_CANCELLED);
    EXPECT_EQ(result.status, DELTA_CANCELLED);
    EXPECT_TRUE(ReadFileBytes(dir.Path("target")) == pair.oldBytes);
    EXPECT_EQ(FolderListing(dir.path), before);

    // The listing must still equal `before`, so a make cancelled from the start may not even
    // create its output file.
    EXPECT_EQ(delta_make_file(dir.Path("old").c_str(), dir.Path("new").c_str(),
                              dir.Path("made").c_str(), "new", &options, &result),
              DELTA_CANCELLED);
    EXPECT_EQ(FolderListing(dir.path), before);
}

// A cancel flag set from the output callback, at its `at`th call: so a run is cancelled at each
// of the steps it tells of in turn.
struct CancelAtOutput {
    // Counts the output calls. After a run with `at` left at -1 it tells how many points there are
    // to cancel at.
    int calls = 0;
    int at = -1;  // -1: never
    int cancel = 0;
};

// Both the cancel flag and the callback's context point into `state`, so it must stay at its
// address until the run has ended. Each run needs a fresh state, because the count and the flag
// are not reset.
delta_options OptionsCancellingAt(CancelAtOutput* state) {
    delta_options options;
    delta_options_init(&options);
    options.cancel = &state->cancel;
    options.callbacks.context = state;
    options.callbacks.output = [](void* context, const char*, size_t) {
        auto* s = static_cast<CancelAtOutput*>(context);
        // The count is compared before it goes up, so `at` is zero-based: 0 sets the flag at the
        // first output call, and -1 never matches. The atomic store keeps the write valid if the
        // run reads the flag from another thread.
        if (s->calls++ == s->at)
            std::atomic_ref<int>(s->cancel).store(1);
    };
    return options;
}

TEST(ApiCancel, AtEachStepAFileRunLeavesNoTrace) {
    const Pair pair = Pairs()[1];
    ScratchDir dir;
    WriteFileBytes(dir.Path("old"), pair.oldBytes);
    WriteFileBytes(dir.Path("new"), pair.newBytes);
    const delta_date_time stamp = SetKnownLastWrite(dir.Path("new"));
    const Made made = Make(pair.oldBytes, pair.newBytes, "new", &stamp);
    ASSERT_EQ(made.status, DELTA_OK);
    WriteFileBytes(dir.Path("build"), made.build);
    const std::string old = dir.Path("old"), fresh = dir.Path("new"), build = dir.Path("build");
    const std::string madePath = dir.Path("made"), target = dir.Path("target");
    const auto makeFile = [&](const delta_options* options, delta_result* result) {
        return delta_make_file(old.c_str(), fresh.c_str(), madePath.c_str(), "new", options,
                               result);
    };
    // A run that succeeds leaves NEW in the target, so OLD is written again before each apply.
    const auto applyFile = [&](const delta_options* options, delta_result* result) {
        WriteFileBytes(target, pair.oldBytes);
        return delta_apply_file(build.c_str(), target.c_str(), nullptr, options, result);
    };

    // Making has to come first. The apply pass creates the target and leaves it in the folder,
    // where the listing expected for the make pass has no place for it.
    for (const bool making : {true, false}) {
        SCOPED_TRACE(making ? "make file" : "apply file");
        const auto run = [&](const delta_options* options, delta_result* result) {
            return making ? makeFile(options, result) : applyFile(options, result);
        };
        // A first run without a cancel counts the output calls and shows that the run works at
        // all. With 5 calls, the loop below would then do 5 runs, cancelled at outputs 0 to 4.
        CancelAtOutput counting;
        delta_options options = OptionsCancellingAt(&counting);
        delta_result result;
        ASSERT_EQ(run(&options, &result), DELTA_OK) << result.text;
        ASSERT_GT(counting.calls, 1);
        const Bytes wanted = making ? made.build : pair.newBytes;
        const std::string& written = making ? madePath : target;
        EXPECT_TRUE(ReadFileBytes(written) == wanted);
        // The next make must start without an output file, or a complete one left from this run
        // could be taken for its result. In the apply pass the file does not exist and the call
        // simply fails.
        unlink(madePath.c_str());

        for (int at = 0; at < counting.calls; at++) {
            SCOPED_TRACE("cancelled at output " + std::to_string(at));
            CancelAtOutput state;
            state.at = at;
            options = OptionsCancellingAt(&state);
            const delta_status status = run(&options, &result);
            // Both ends are allowed, since the flag may be set at an output that comes after the
            // last point where the run looks at it. What matters is that the files fit the status.
            ASSERT_TRUE(status == DELTA_OK || status == DELTA_CANCELLED) << result.text;
            if (status == DELTA_OK) {
                EXPECT_TRUE(ReadFileBytes(written) == wanted);
            } else if (making && FileExists(madePath)) {
                // A cancelled make may leave its file behind, but only empty or with the complete
                // flag in byte 0 still 0. An apply refuses such a file, so it can't pass for a
                // finished one.
                const Bytes left = ReadFileBytes(madePath);
                EXPECT_TRUE(left.empty() || left[0] == 0);
            } else if (!making) {
                EXPECT_TRUE(ReadFileBytes(target) == pair.oldBytes);
            }
            // The names are compared in sorted order, so \"made\" goes in at index 1, giving
            // build, made, new, old, while \"target\" goes at the end.
            std::vector<std::string> expected = {"build", "new", "old"};
            if (!making)
                expected.push_back("target");
            else if (FileExists(madePath))
                expected.insert(expected.begin() + 1, "made");
            EXPECT_EQ(FolderListing(dir.path), expected);
            unlink(madePath.c_str());
        }
    }
}

// A cancel that comes while a larger run goes on: the run either ends as cancelled, having left
// everything as it was, or has finished first.
class ApiCancelLater : public testing::Test {
  protected:
    // The pair is made once for the suite, as 40 MiB of random bytes and a build file are too
    // costly to repeat per test. NEW is OLD with edits from a fixed seed, so both stay the same
    // from run to run.
    static void SetUpTestSuite() {
        pair_ = new Pair{"Large", RandomBytes(40 << 20, 41), {}};
        pair_->newBytes = WithEdits(pair_->oldBytes, 42, 200);
        build_ = new Bytes(Make(pair_->oldBytes, pair_->newBytes).build);
    }
    static void TearDownTestSuite() {
        delete pair_;
        delete build_;
    }
    // Shared by the tests of the suite, which only read them; a test that changed them would
    // affect those after it.
    static Pair* pair_;
    static Bytes* build_;

    // Runs `call` with a cancel flag that another thread sets after `delay`.
    template <typename Call>
    static delta_status CancelAfter(std::chrono::microseconds delay, Call call) {
        // The flag lives on this stack frame and the thread holds a reference to it, so the thread
        // must be joined before the function returns.
        int cancel = 0;
        delta_options options;
        delta_options_init(&options);
        options.cancel = &cancel;
        std::thread canceller([&cancel, delay] {
            std::this_thread::sleep_for(delay);
            std::atomic_ref<int>(cancel).store(1);
        });
        const delta_status status = call(&options);
        // If the call ends before the delay is over, this waits for the rest of it. The late store
        // then changes nothing, as the status has already been taken.
        canceller.join();
        return status;
    }
};

Pair* ApiCancelLater::pair_ = nullptr;
Bytes* ApiCancelLater::build_ = nullptr;

// From 0 to 30 ms, so that the cancel can land at different stages of a run. Where it lands
// depends on the machine, so the tests accept either outcome and check that the files or blocks
// agree with it.
constexpr std::chrono::microseconds kDelays[] = {
    std::chrono::microseconds(0), std::chrono::microseconds(300), std::chrono::microseconds(2000),
    std::chrono::microseconds(8000), std::chrono::microseconds(30000)};

TEST_F(ApiCancelLater, ApplyFileLeavesOldOrNew) {
    // An empty build_ would mean that the make in SetUpTestSuite gave no build file, and the
    // applies below would fail for that reason instead.
    ASSERT_FALSE(build_->empty());
    for (const auto delay : kDelays) {
        SCOPED_TRACE("delay " + std::to_string(delay.count()) + " us");
        // A fresh folder for each delay, so the outcome of one run can't be mistaken for that of
        // the next.
        ScratchDir dir;
        WriteFileBytes(dir.Path("build"), *build_);
        WriteFileBytes(dir.Path("target"), pair_->oldBytes);
        delta_result result;
        const delta_status status = CancelAfter(delay, [&](const delta_options* options) {
            return delta_apply_file(dir.Path("build").c_str(), dir.Path("target").c_str(), nullptr,
                                    options, &result);
        });
        ASSERT_TRUE(status == DELTA_OK || status == DELTA_CANCELLED) << status << result.text;
        const Bytes target = ReadFileBytes(dir.Path("target"));
        // There is no third outcome: a target of mixed or partial content fails whatever the
        // status says.
        EXPECT_TRUE(target == (status == DELTA_OK ? pair_->newBytes : pair_->oldBytes));
        EXPECT_EQ(FolderListing(dir.path), (std::vector<std::string>{"build", "target"}));
    }
}

TEST_F(ApiCancelLater, MakeFileLeavesNoCompleteBuildFile) {
    for (const auto delay : kDelays) {
        SCOPED_TRACE("delay " + std::to_string(delay.count()) + " us");
        ScratchDir dir;
        WriteFileBytes(dir.Path("old"), pair_->oldBytes);
        WriteFileBytes(dir.Path("new"), pair_->newBytes);
        delta_result result;
        const delta_status status = CancelAfter(delay, [&](const delta_options* options) {
            return delta_make_file(dir.Path("old").c_str(), dir.Path("new").c_str(),
                                   dir.Path("build").c_str(), "new", options, &result);
        });
        ASSERT_TRUE(status == DELTA_OK || status == DELTA_CANCELLED) << status << result.text;
        const std::vector<std::string> listing = FolderListing(dir.path);
        // Whether a cancelled make leaves a file depends on how far it got, so the expected
        // listing follows from what is there. Any other extra name still fails the comparison.
        const bool written = FileExists(dir.Path("build"));
        const std::vector<std::string> expected =
            written ? std::vector<std::string>{"build", "new", "old"}
                    : std::vector<std::string>{"new", "old"};
        EXPECT_EQ(listing, expected);
        if (status == DELTA_OK) {
            // Success is proved by use: the build file must turn OLD into NEW, not merely exist.
            const Applied applied = Apply(ReadFileBytes(dir.Path("build")), pair_->oldBytes);
            EXPECT_EQ(applied.status, DELTA_OK) << applied.result.text;
            EXPECT_TRUE(applied.bytes == pair_->newBytes);
        } else if (written) {
            const Bytes build = ReadFileBytes(dir.Path("build"));
            EXPECT_TRUE(build.empty() || build[0] == 0);
        }
    }
}

TEST_F(ApiCancelLater, InMemoryCallsEndCancelledOrRight) {
    for (const auto delay : kDelays) {
        SCOPED_TRACE("delay " + std::to_string(delay.count()) + " us");
        // Declared outside the lambda because CancelAfter passes back only the status, while the
        // checks also need the block and the text.
        Made made;
        const delta_status madeStatus = CancelAfter(delay, [&](const delta_options* options) {
            made = Make(pair_->oldBytes, pair_->newBytes, "new", nullptr, options);
            return made.status;
        });
        ASSERT_TRUE(madeStatus == DELTA_OK || madeStatus == DELTA_CANCELLED) << made.result.text;
        // A make that finishes in spite of the flag must give the same bytes as the undisturbed
        // one from the suite's setup; a cancelled one must hand out no block.
        EXPECT_TRUE(madeStatus == DELTA_OK ? made.build == *build_ : !made.gotBlock);

        Applied applied;
        const delta_status appliedStatus = CancelAfter(delay, [&](const delta_options* options) {
            applied = Apply(*build_, pair_->oldBytes, options);
            return applied.status;
        });
        ASSERT_TRUE(appliedStatus == DELTA_OK || appliedStatus == DELTA_CANCELLED)
            << applied.result.text;
        EXPECT_TRUE(appliedStatus == DELTA_OK ? applied.bytes == pair_->newBytes
                                              : !applied.gotBlock);
    }
}

// ru_maxrss is the peak of the process so far, in KiB on Linux. It never falls, so the difference
// of two readings shows only growth beyond the earlier peak.
long MaxResidentKiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A build file whose header says its commands inflate to 1 GiB, with over 1 MiB of zlib data
// behind it, so that the length is within what deflate could give.
Bytes ClaimsOneGiB() {
    const Pair pair = Pairs()[2];
    Bytes build = Make(pair.oldBytes, pair.newBytes).build;
    // Only the header of a real build file is kept, so that the checks on the header pass and the
    // claimed length is what the apply has to deal with.
    build.resize(kHeaderLength);
    PutLe32(&build, kInflatedLengthAt, 1u << 30);
    // Random bytes hardly compress, so 1052672 of them keep the stream above 1 MiB. Deflate can
    // expand by at most about 1032 to 1, and 1 GiB from 1 MiB needs 1024 to 1, so the claim can't
    // be turned down as impossible.
    const Bytes filler = RandomBytes((1 << 20) + 4096, 51);
    // compress takes the buffer's capacity in `length` and puts the real stream length there. Only
    // that many bytes are appended below, not the unused rest of the buffer.
    uLongf length = compressBound(filler.size());
    Bytes stream(length);
    compress(stream.data(), &length, filler.data(), filler.size());
    build.insert(build.end(), stream.begin(), stream.begin() + length);
    return build;
}

TEST(ApiMemoryLimit, BlockBeyondTheLimitIsRefusedBeforeItIsTaken) {
    const Bytes build = ClaimsOneGiB();
    ASSERT_GE(build.size() - kHeaderLength, 1u << 20);
    ASSERT_EQ(Le32(build, kInflatedLengthAt), 1u << 30);
    delta_options options;
    delta_options_init(&options);
    // 64 MiB, a sixteenth of the 1 GiB that the header claims.
    options.memory_limit = 64 << 20;

    // Read after the build file is made, so the memory used for making it is already in the peak
    // and does not count against the apply.
    const long residentBefore = MaxResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    // The OLD given matches nothing, yet the expected status is the memory one: the limit has to
    // be met before OLD is compared with the images.
    const Applied applied = Apply(build, ToBytes("any OLD"), &options);
    const auto took = std::chrono::steady_clock::now() - start;
    // A system error comes back as its errno value in the status, hence the cast, and once more in
    // `error`.
    EXPECT_EQ(applied.status, static_cast<delta_status>(ENOMEM)) << applied.result.text;
    EXPECT_EQ(applied.result.error, ENOMEM);
    EXPECT_NE(applied.result.report, 0);
    EXPECT_NE(applied.result.text[0], '\0');
    EXPECT_FALSE(applied.gotBlock);
    // Time and memory are both bounded, because a run that took the block and filled it before
    // failing would end with the same status. The 100 MiB allowed here is far below 1 GiB.
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_LT(MaxResidentKiB() - residentBefore, 100 * 1024);
}

TEST(ApiMemoryLimit, SmallRunsWithinALimitSucceedAndBeyondItFail) {
    const Pair pair = Pairs()[1];
    struct Case {
        uint64_t limit;
        bool fits;
    };
    // 256 MiB leaves ample room for this pair, while 4096 bytes is too little for either call.
    for (const Case c : {Case{256 << 20, true}, Case{4096, false}}) {
        SCOPED_TRACE("limit " + std::to_string(c.limit));
        delta_options options;
        delta_options_init(&options);
        options.memory_limit = c.limit;
        const Made made = Make(pair.oldBytes, pair.newBytes, "new", nullptr, &options);
        // Made without a limit, so the apply has a valid build file to work on even in the round
        // where the limited make fails.
        const Made unlimited = Make(pair.oldBytes, pair.newBytes);
        ASSERT_EQ(unlimited.status, DELTA_OK);
        const Applied applied = Apply(unlimited.build, pair.oldBytes, &options);
        if (c.fits) {
            EXPECT_EQ(made.status, DELTA_OK) << made.result.text;
            // A limit that is large enough must not change the bytes made.
            EXPECT_TRUE(made.build == unlimited.build);
            EXPECT_EQ(applied.status, DELTA_OK) << applied.result.text;
            EXPECT_TRUE(applied.bytes == pair.newBytes);
        } else {
            // Make and apply must fail in the same way, with ENOMEM as status and a report number.
            for (const delta_result& r : {made.result, applied.result}) {
                EXPECT_EQ(r.status, static_cast<delta_status>(ENOMEM));
                EXPECT_NE(r.report, 0);
            }
            EXPECT_FALSE(made.gotBlock);
            EXPECT_FALSE(applied.gotBlock);
        }
    }
}

// What one thread found wrong, told after the threads have ended.
using Faults = std::vector<std::string>;

// Runs on a thread of its own, so it notes what went wrong in its own list and leaves the checking
// to the test. The seed goes into both length and content: seed 61 gives 98365 bytes.
void MakeAndApplyOften(uint32_t seed, Faults* faults) {
    const Bytes oldBytes = RandomBytes(96 * 1024 + seed, seed);
    for (int round = 0; round < 20; round++) {
        // With 20 rounds the seeds of two threads never meet: 61 uses 6100 to 6119 and 62 uses
        // 6200 to 6219.
        const Bytes newBytes = WithEdits(oldBytes, seed * 100 + round, 10);
        const Made made = Make(oldBytes, newBytes);
        if (made.status != DELTA_OK) {
            // Without a build file there is nothing to apply, so the round ends here and the next
            // one still runs.
            faults->push_back("make: " + std::string(made.result.text));
            continue;
        }
        const Applied applied = Apply(made.build, oldBytes);
        if (applied.status != DELTA_OK || applied.bytes != newBytes)
            faults->push_back("apply " + std::to_string(applied.status) + ": " +
                              applied.result.text);
    }
}

// Passes null options, so the run uses the defaults, and keeps the status and text of a failure in
// the thread's list.
void ApplyFile(const std::string& build, const std::string& target, Faults* faults) {
    delta_result result;
    const delta_status status =
        delta_apply_file(build.c_str(), target.c_str(), nullptr, nullptr, &result);
    if (status != DELTA_OK)
        faults->push_back("apply file " + std::to_string(status) + ": " + result.text);
}

TEST(ApiConcurrency, TwoRunsAtOnceDoNotInterfere) {
    ScratchDir dir;
    const Pair pairs[2] = {Pairs()[1], Pairs()[2]};
    // The files are written before any thread starts, and each apply gets a build and a target of
    // its own, so the two share only the folder.
    for (int i = 0; i < 2; i++) {
        const Made made = Make(pairs[i].oldBytes, pairs[i].newBytes);
        ASSERT_EQ(made.status, DELTA_OK);
        WriteFileBytes(dir.Path("build" + std::to_string(i)), made.build);
        WriteFileBytes(dir.Path("target" + std::to_string(i)), pairs[i].oldBytes);
    }

    // One list per thread, so no lock is needed. They may be read only after the joins below.
    Faults faults[4];
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so the temporary path strings passed further down live as
    // long as the threads need them.
    threads.emplace_back(MakeAndApplyOften, 61, &faults[0]);
    threads.emplace_back(MakeAndApplyOften, 62, &faults[1]);
    threads.emplace_back(ApplyFile, dir.Path("build0"), dir.Path("target0"), &faults[2]);
    threads.emplace_back(ApplyFile, dir.Path("build1"), dir.Path("target1"), &faults[3]);
    for (std::thread& thread : threads)
        thread.join();

    for (const Faults& found : faults)
        EXPECT_TRUE(found.empty()) << found.front();
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(ReadFileBytes(dir.Path("target" + std::to_string(i))) == pairs[i].newBytes);
    // Both applies worked in the same folder at the same time; a working file left by either would
    // show up as an extra name.
    EXPECT_EQ(FolderListing(dir.path),
              (std::vector<std::string>{"build0", "build1", "target0", "target1"}));
}

}  // namespace
