// Two threads replaying one command stream into one file: the second takes over the last part,
// and the file, the count, the CRC and the cursor end exactly as after the loop alone, whether the
// commands are whole or still inflating; a failure in either part is the whole replay's.
#include "applier/second_replay.h"

#include <gtest/gtest.h>

#include <vector>

#include "applier/command_feed.h"
#include "applier/replace_target.h"
#include "applier/second_replay_hold.h"
#include "common/dos.h"
#include "support/build_file_bytes.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

// Many short commands over 3 MiB of output, as a binary's patch has them; `defect` puts a copy
// past OLD's end at that fraction of the commands.
struct Commands {
    Bytes old = RandomBytes(1u << 20, 81);
    Bytes expected;
    Bytes stream;
    explicit Commands(double defectAt = -1) {
        const uint32_t count = 3u << 20 >> 5;
        const Bytes literals = RandomBytes(count * 3, 82);
        const auto append = [this](const Bytes& command) {
            stream.insert(stream.end(), command.begin(), command.end());
        };
        for (uint32_t i = 0; i < count; i++) {
            if (i == static_cast<uint32_t>(defectAt * count))
                append(MatchCommand(static_cast<uint32_t>(old.size()) - 8, 9));
            const uint32_t offset = i * 7919 % (static_cast<uint32_t>(old.size()) - 29);
            const Bytes literal(literals.begin() + 3 * i, literals.begin() + 3 * i + 3);
            expected.insert(expected.end(), old.begin() + offset, old.begin() + offset + 29);
            expected.insert(expected.end(), literal.begin(), literal.end());
            append(MatchCommand(offset, 29));
            append(DataCommand(literal));
        }
        append(Raw({kEndCode, 0xEE}));  // a byte past END is never read
    }
};

struct Replayed {
    Status status;
    OutputTally tally;
    uint32_t position;  // where the cursor stands after
    Bytes file;
};

enum class Arrival { Whole, Inflating };

Replayed Replay(const Commands& c, bool inTwo, Arrival arrival) {
    ScratchDir dir;
    FILE* stream = nullptr;
    EXPECT_EQ(StreamCreate(dir.Path("out").c_str(), &stream), 0);
    std::vector<char> buffer(kTemporaryBufferSize);
    StreamSetBuffer(stream, buffer.data(), buffer.size());
    Bytes block = c.stream;
    const Bytes compressed = Compressed(c.stream);
    CommandFeed feed;
    BuildCursor cursor;
    SetBuildCursor(&cursor, block.data(), static_cast<uint32_t>(block.size()));
    if (arrival == Arrival::Inflating) {
        EXPECT_TRUE(StartCommandFeed(&feed, compressed.data(),
                                     static_cast<uint32_t>(compressed.size()), block.data(),
                                     static_cast<uint32_t>(block.size())));
        SetBuildCursor(&cursor, block.data(), 0);
        cursor.feed = &feed;
    }
    FileImage old = {const_cast<uint8_t*>(c.old.data()), static_cast<uint32_t>(c.old.size()),
                     false};
    ImageRecord image{};
    image.afterLength = static_cast<uint32_t>(c.expected.size());
    Bytes scratch(kScratchSize);
    const CommandSources sources = {ConsoleRun(), &old, &image, scratch.data()};
    Replayed r{};
    r.status = inTwo ? ReplayInTwo(&cursor, sources, stream, &r.tally)
                     : InterpretCommands(&cursor, sources, stream, &r.tally);
    r.position = cursor.position;
    if (arrival == Arrival::Inflating) {
        uint32_t produced;
        EXPECT_EQ(FinishCommandFeed(&feed, &produced), 0);
    }
    EXPECT_EQ(StreamClose(stream), 0);
    r.file = ReadFileBytes(dir.Path("out"));
    return r;
}

// Replays in two with the loop held at its first write until the second thread has decided.
Replayed ReplayInTwoHeld(const Commands& c, Arrival arrival, SecondReplayDecision* decided) {
    HoldTheLoopForTheSecondReplay();
    Replayed r = Replay(c, true, arrival);
    *decided = EndTheHold();
    return r;
}

TEST(SecondReplay, TakesOverAndEndsAsTheLoopAloneWould) {
    const Commands c;
    for (const Arrival arrival : {Arrival::Whole, Arrival::Inflating}) {
        SCOPED_TRACE(arrival == Arrival::Whole ? "commands whole" : "commands inflating");
        const Replayed alone = Replay(c, false, arrival);
        SecondReplayDecision decided;
        const Replayed two = ReplayInTwoHeld(c, arrival, &decided);
        EXPECT_EQ(decided, SecondReplayDecision::TookOver);
        EXPECT_EQ(alone.status, 0u);
        EXPECT_EQ(two.status, 0u);
        EXPECT_TRUE(alone.file == c.expected);
        EXPECT_TRUE(two.file == c.expected);
        EXPECT_EQ(two.tally.written, alone.tally.written);
        EXPECT_EQ(two.tally.crc, alone.tally.crc);
        EXPECT_EQ(two.position, alone.position) << "the cursor stands behind END";
    }
}

// Without a stream of its own the second thread never asks the loop to stop.
TEST(SecondReplay, WithoutASecondStreamTheLoopReplaysEverything) {
    const Commands c;
    HoldTheLoopForTheSecondReplay();
    // The seam plans one thing at a time: the failure replaces the hold, and the hook stays.
    PlanHostFault(HostCall::StreamOpenAgain, 1, EMFILE);
    const Replayed r = Replay(c, true, Arrival::Whole);
    EXPECT_EQ(EndTheHold(), SecondReplayDecision::LeftItToTheLoop);
    EXPECT_EQ(r.status, 0u);
    EXPECT_TRUE(r.file == c.expected);
}

// A copy past OLD in the loop's part or in the second part fails the replay all the same, with
// the one report of it, and neither thread waits for the other for ever.
TEST(SecondReplay, AFailureInEitherPartIsTheWholeReplays) {
    for (const double defectAt : {0.1, 0.9}) {
        SCOPED_TRACE(defectAt);
        const Commands c(defectAt);
        SecondReplayDecision decided;
        BeginCapture();
        const Replayed r = ReplayInTwoHeld(c, Arrival::Inflating, &decided);
        const Captured said = EndCapture();
        EXPECT_EQ(decided, SecondReplayDecision::TookOver);
        EXPECT_EQ(r.status, kMatchBeyondOld);
        EXPECT_EQ(said.err.find("reaches beyond the end of the OLD file"),
                  said.err.rfind("reaches beyond the end of the OLD file"))
            << said.err;
    }
}

}  // namespace
