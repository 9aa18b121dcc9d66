#include "applier/second_replay.h"

#include <algorithm>
#include <cstring>

#include "applier/applier_threads.h"
#include "applier/replace_target.h"
#include "common/allocate_block.h"
#include "common/crc32.h"
#include "common/dos.h"
#include "common/host_seam.h"

namespace delta {

namespace {

// Below this much output on either side, a second replay would save less than it costs to start.
constexpr uint64_t kSmallestPart = 1u << 20;

struct SecondReplay {
    // Set before the thread starts and only read after:
    BuildCursor commands;  // from the loop's first command; the feed tells how far they inflated
    CommandSources sources;
    FILE* loopStream;
    ReplayHandOff handOff;  // shared with the loop
    Thread thread;
    // The thread's own until it is joined:
    uint32_t walked;  // how far the walk has seen the stream inflated
    FILE* stream;
    char* buffer;
    uint8_t* scratch;
    ImageRecord tailImage;
    BuildCursor tail;
    bool tookOver;
    Status status;
    OutputTally tally;
};

// Whether the `count` bytes from `position` have inflated, waiting for them where they may still.
bool WalkHolds(SecondReplay* second, uint32_t position, uint64_t count) {
    const uint64_t end = position + count;
    if (end <= second->walked)
        return true;
    if (second->commands.feed == nullptr)
        return false;
    const auto awaited = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
    second->walked = AwaitFeed(second->commands.feed, awaited);
    return end <= second->walked;
}

enum class Verdict : uint8_t { TakeOver, WalkOn, GiveUp };

// What replaying a stretch costs, in bytes of output: each command waits for its first bytes from
// OLD whatever its length, so a byte of commands costs about as much as 32 of output (on a GCC
// binary: 8 ns per byte of commands, 0.25 per byte copied, summed and written).
constexpr uint64_t kCommandByteCost = 32;

uint64_t Work(uint64_t commandBytes, uint64_t outputBytes) {
    return kCommandByteCost * commandBytes + outputBytes;
}

// The second replay takes over at the first point it meets that leaves the loop at least as much
// work as itself: the point where the walk, which runs just behind the inflating and ahead of the
// loop, passes halfway between the loop and the end. Where the commands inflate about as fast as
// the loop replays them, that is well past the middle, and both parts end together; where they
// are inflated already, it is the middle. A point the loop has reached is one it cannot grant.
Verdict JudgePoint(SecondReplay* second, const HandOffPoint& point) {
    const uint64_t streamEnd =
        second->commands.feed ? second->commands.feed->outputLength : second->commands.length;
    const uint64_t secondPart =
        Work(streamEnd - point.position, second->sources.image->afterLength - point.written);
    if (secondPart < kSmallestPart)
        return Verdict::GiveUp;
    const HandOffPoint loop = PlaceLoopReached(&second->handOff);
    if (loop.index == kLoopEnded)
        return Verdict::GiveUp;
    if (loop.index >= point.index)
        return Verdict::WalkOn;
    const uint64_t loopPart = Work(point.position - loop.position, point.written - loop.written);
    if (loopPart < kSmallestPart || loopPart < secondPart)
        return Verdict::WalkOn;
    return AskLoopToStopAt(&second->handOff, point.index) ? Verdict::TakeOver : Verdict::WalkOn;
}

// Reads the commands from the loop's first one as the loop will, judging every hand-off point on
// the way; false where it meets something the loop will refuse, or END, before taking over.
bool WalkToTheTakeOver(SecondReplay* second, HandOffPoint* taken) {
    const uint8_t* const base = second->commands.base;
    const uint64_t afterLength = second->sources.image->afterLength;
    uint32_t position = second->commands.position;
    uint64_t written = 0;
    HandOffCount count;
    for (;;) {
        if (PassesHandOffPoint(&count, written)) {
            *taken = {count.index, position, static_cast<uint32_t>(written)};
            const Verdict verdict = JudgePoint(second, *taken);
            if (verdict != Verdict::WalkOn)
                return verdict == Verdict::TakeOver;
        }
        if (!WalkHolds(second, position, 1))
            return false;
        const CommandForm form = ClassifyCode(base[position]);
        if (form.kind == CommandKind::End || form.kind == CommandKind::Invalid ||
            !WalkHolds(second, position, 1u + form.operandSize))
            return false;
        const Command command = DecodeCommandAt(base + position, second->walked - position);
        uint64_t size = 1u + form.operandSize;
        if (command.kind == CommandKind::Data)
            size += command.length;
        written += command.length;
        if (written > afterLength || !WalkHolds(second, position, size))
            return false;
        position += static_cast<uint32_t>(size);
    }
}

Status ReplayTheTail(SecondReplay* second, const HandOffPoint& from) {
    BuildCursor* tail = &second->tail;
    *tail = second->commands;
    tail->length = second->walked;
    tail->position = from.position;
    tail->remaining = second->walked - from.position;
    second->tailImage = *second->sources.image;
    second->tailImage.afterLength -= from.written;
    CommandSources sources = second->sources;
    sources.image = &second->tailImage;
    sources.scratch = second->scratch;
    Status status = StreamSeekTo(second->stream, from.written);
    if (status == 0)
        return InterpretCommands(tail, sources, second->stream, &second->tally);
    Report(second->sources.context, 575,
           "Wrote %lu out of %lu bytes to the temporary file (Reason = #%lu - \"%s\")", 0ul,
           static_cast<unsigned long>(second->tailImage.afterLength),
           static_cast<unsigned long>(status), strerror(status));
    return kShortBlockWrite;
}

// The second stream's bytes go to the file as it closes, before the loop's stream closes it.
Status CloseTheSecondStream(SecondReplay* second, Status status) {
    const int closed = StreamClose(second->stream);
    second->stream = nullptr;
    if (status != 0 || closed == 0)
        return status;
    Report(second->sources.context, 586,
           "Error closing the temporary file (Reason = #%lu - \"%s\")",
           static_cast<unsigned long>(closed), strerror(closed));
    return kTemporaryCloseFailed;
}

// Everything the thread needs, taken before it asks for anything, so that once the loop has agreed
// to stop, only the replay itself can fail.
bool TakeWhatTheThreadNeeds(SecondReplay* second) {
    void* block;
    RunContext* const context = second->sources.context;
    if (AllocateBlock(context, &block, kTemporaryBufferSize, 0, OnFailure::StayQuiet) != 0)
        return false;
    second->buffer = static_cast<char*>(block);
    if (AllocateBlock(context, &block, kScratchSize, 0, OnFailure::StayQuiet) != 0)
        return false;
    second->scratch = static_cast<uint8_t*>(block);
    if (StreamOpenAgain(second->loopStream, &second->stream) != 0)
        return false;
    StreamSetBuffer(second->stream, second->buffer, kTemporaryBufferSize);
    return true;
}

void* ReplayTheSecondPart(void* argument) {
    auto* second = static_cast<SecondReplay*>(argument);
    second->walked = second->commands.length;
    HandOffPoint point = {};
    second->tookOver = TakeWhatTheThreadNeeds(second) && WalkToTheTakeOver(second, &point);
    SecondReplayDecided(second->tookOver);
    if (second->tookOver)
        second->status = ReplayTheTail(second, point);
    if (second->stream != nullptr)
        second->status = CloseTheSecondStream(second, second->status);
    return nullptr;
}

void ReleaseTheSecondReplay(SecondReplay* second) {
    for (void* block : {static_cast<void*>(second->buffer), static_cast<void*>(second->scratch)}) {
        if (block != nullptr)
            DosFreeMem(block);
    }
    ReleaseHandOff(&second->handOff);
}

// The loop's outcome joined with the second part's: one count, one CRC, one status.
Status JoinTheParts(SecondReplay* second, Status status, BuildCursor* cursor, OutputTally* tally) {
    // A loop that did not stop where it agreed to has failed before it, or has written every byte
    // itself.
    if (status != 0 || !second->tookOver || !second->handOff.stopped)
        return status;
    if (second->status != 0)
        return second->status;
    const uint64_t written = uint64_t{tally->written} + second->tally.written;
    tally->crc = Crc32Combine(tally->crc, second->tally.crc, second->tally.written);
    tally->written = static_cast<uint32_t>(written);
    cursor->length = std::max(cursor->length, second->tail.length);
    cursor->position = second->tail.position;
    cursor->remaining = cursor->length - cursor->position;
    return 0;
}

}  // namespace

Status ReplayInTwo(BuildCursor* cursor, CommandSources sources, FILE* stream, OutputTally* tally) {
    if (sources.image->afterLength < 2 * kSmallestPart)
        return InterpretCommands(cursor, sources, stream, tally);
    SecondReplay second = {};
    second.commands = *cursor;
    second.sources = sources;
    second.loopStream = stream;
    PrepareHandOff(&second.handOff);
    second.handOff.reached.position = cursor->position;
    if (!StartApplierHelper(ApplierHelper::SecondReplay, &second.thread, ReplayTheSecondPart,
                            &second)) {
        ReleaseTheSecondReplay(&second);
        return InterpretCommands(cursor, sources, stream, tally);
    }
    Status status = InterpretCommands(cursor, sources, stream, tally, &second.handOff);
    EndLoop(&second.handOff);
    JoinThread(&second.thread);
    status = JoinTheParts(&second, status, cursor, tally);
    ReleaseTheSecondReplay(&second);
    return status;
}

}  // namespace delta
