#include "applier/interpret_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/allocate_block.h"
#include "common/crc32.h"
#include "common/dos.h"

namespace delta {

namespace {

unsigned long Ul(uint64_t value) {
    return static_cast<unsigned long>(value);
}

// A command the look-ahead has read and checked, and where the one after its operands starts.
struct ReadCommand {
    Command command;
    uint8_t code;
    uint32_t afterOperands;  // position in the stream; a DATA command's bytes start here
};

// How many commands the look-ahead runs in front of the one being carried out (a power of two).
constexpr uint32_t kLookAhead = 16;
// How much of a MATCH's start the look-ahead asks for; the CPU's own prefetcher takes longer runs
// from there.
constexpr uint32_t kPrefetchSpan = 128;

struct CommandLoop {
    BuildCursor* cursor;
    BuildCursor ahead;  // where the look-ahead reads; see LookOneAhead
    // The look-ahead stands at the command after those it queued. It falls out of step where the
    // loop reads a command by itself, and starts again where the loop next stands between two.
    bool aheadInStep;
    ReadCommand queue[kLookAhead];
    uint32_t queueHead;  // the oldest command read ahead
    uint32_t queued;
    CommandSources sources;
    FILE* stream;
    // The count, and the CRC in progress of every byte written but those from `summedUpTo` on.
    OutputTally tally;
    const uint8_t* summedUpTo;  // in the stream's buffer; see SumWhatIsBuffered
    // The run was cancelled: seen where the disk is set going, every few MiB, so that the loop
    // looks at the flag only there.
    bool cancelled;
    bool listing;  // a DEBUG line per code, asked once for the whole loop
};

void AskForMatchBytes(const Command& match, const FileImage& old) {
    if (match.offset >= old.length)
        return;
    const uint32_t span = std::min({match.length, kPrefetchSpan, old.length - match.offset});
    for (uint32_t at = 0; at < span; at += 64)
        __builtin_prefetch(old.base + match.offset + at);
}

// Whether the look-ahead has `count` bytes in front of it. While the commands still inflate it
// takes in those inflated since it last looked, and where they do not reach it only waits for the
// next try; the command loop, which waits for bytes, goes on meanwhile. Where the stream ends
// short, the look-ahead stops.
bool AheadHolds(CommandLoop* loop, uint64_t count) {
    BuildCursor* ahead = &loop->ahead;
    if (count <= ahead->remaining)
        return true;
    if (ahead->feed != nullptr) {
        // The loop's cursor always knows at least as much of the stream as the look-ahead.
        CatchUpWithFeed(ahead);
        CatchUpWithFeed(loop->cursor);
        if (count <= ahead->remaining)
            return true;
        if (!FeedEnded(*ahead->feed))
            return false;
    }
    loop->aheadInStep = false;
    return false;
}

// The MATCHes of text pairs jump all over OLD, and each short one would otherwise stall on its
// first bytes arriving from memory. A second cursor runs a few commands in front, reads each one
// once for the command loop and asks for the start of a MATCH's bytes early, so that those stalls
// overlap the commands in between. What it cannot make out (END, an unknown code, a command cut
// short) stops the look-ahead; the command loop then reads on by itself, meets it in its turn and
// reports it.
void LookOneAhead(CommandLoop* loop) {
    if (!loop->aheadInStep || loop->queued == kLookAhead || !AheadHolds(loop, 1))
        return;
    BuildCursor* ahead = &loop->ahead;
    const uint8_t* code = ahead->base + ahead->position;
    const CommandForm form = ClassifyCode(*code);
    const uint32_t operandsEnd = 1u + form.operandSize;
    if (form.kind == CommandKind::End || form.kind == CommandKind::Invalid) {
        loop->aheadInStep = false;
        return;
    }
    if (!AheadHolds(loop, operandsEnd))
        return;
    const Command command = DecodeCommandAt(code, ahead->remaining);
    uint64_t size = operandsEnd;
    if (command.kind == CommandKind::Data)
        size += command.length;
    else
        AskForMatchBytes(command, *loop->sources.old);
    if (!AheadHolds(loop, size))
        return;
    const uint32_t slot = (loop->queueHead + loop->queued) % kLookAhead;
    loop->queue[slot] = {command, *code, ahead->position + operandsEnd};
    loop->queued++;
    ahead->position += static_cast<uint32_t>(size);
    ahead->remaining -= static_cast<uint32_t>(size);
}

// Where a short write is reported: the chunks of a 0x05 DATA command have their own site.
struct WriteSite {
    int report;
    Status status;
};
constexpr WriteSite kChunkSite = {407, kShortChunkWrite};
constexpr WriteSite kBlockSite = {575, kShortBlockWrite};

// Writing a file to the page cache is quicker than the disk takes it: the disk is set going after
// every few MiB, so that most of its work overlaps ours instead of all of it waiting for the final
// sync.
constexpr uint32_t kWritebackStep = 2u << 20;

void PassOnToTheDisk(CommandLoop* loop, uint32_t before) {
    const uint32_t written = loop->tally.written;
    if (before / kWritebackStep == written / kWritebackStep)
        return;
    if (Cancelled(loop->sources.context))
        loop->cancelled = true;
    StreamStartWriteback(loop->stream);
}

// The CRC covers exactly the bytes handed to the stream, so the file never has to be read back.
// Most blocks of a binary patch are a few dozen bytes, and a CRC over so few is mostly set-up; but
// a block that fits the stream's buffer lies there after the blocks before it, in memory that is
// still in the cache. So such blocks are summed in the buffer, all in one stretch, just before a
// write that could pass them to the file; a block that does not fit is summed where it lies.
void SumWhatIsBuffered(CommandLoop* loop) {
    const uint8_t* const tail = StreamBufferTail(loop->stream);
    if (loop->summedUpTo != nullptr && tail > loop->summedUpTo)
        loop->tally.crc = Crc32Update(loop->tally.crc, loop->summedUpTo, tail - loop->summedUpTo);
    loop->summedUpTo = tail;
}

// Hands the block to the stream and sums it; returns how much of it the stream took, with errno
// set when that is short.
size_t PassBlock(CommandLoop* loop, const uint8_t* bytes, uint32_t length) {
    const uint32_t before = loop->tally.written;
    loop->tally.written += length;
    const bool staysInTheBuffer = length < StreamRoom(loop->stream);
    if (!staysInTheBuffer) {
        SumWhatIsBuffered(loop);
        loop->tally.crc = Crc32Update(loop->tally.crc, bytes, length);
    }
    const size_t wrote = StreamWrite(loop->stream, bytes, length);
    // Whatever of the block the stream now holds has been summed.
    if (!staysInTheBuffer)
        loop->summedUpTo = StreamBufferTail(loop->stream);
    if (wrote == length)
        PassOnToTheDisk(loop, before);
    return wrote;
}

Status ReportShortWrite(CommandLoop* loop, WriteSite site, uint64_t wrote, uint32_t length) {
    const int error = errno;
    Report(loop->sources.context, site.report,
           "Wrote %lu out of %lu bytes to the temporary file (Reason = #%lu - \"%s\")", Ul(wrote),
           Ul(length), Ul(error), strerror(error));
    return site.status;
}

Status WriteBlock(CommandLoop* loop, const uint8_t* bytes, uint32_t length, WriteSite site) {
    const size_t wrote = PassBlock(loop, bytes, length);
    return wrote == length ? 0 : ReportShortWrite(loop, site, wrote, length);
}

// A view of OLD is the file itself, which another process may write to while the run copies from
// it; the bytes summed must be the bytes written, or a changed OLD could pass the result's check.
// A block that stays in the stream's buffer is copied there once and summed there. A longer one
// would be summed where it lies and then written from there, at two moments, so it goes through
// the scratch buffer a piece at a time instead, each piece summed and written from that copy.
Status WriteViewedBlock(CommandLoop* loop, const uint8_t* bytes, uint32_t length) {
    if (length < StreamRoom(loop->stream))
        return WriteBlock(loop, bytes, length, kBlockSite);
    uint8_t* const scratch = loop->sources.scratch;
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = std::min(length - done, kScratchSize);
        memcpy(scratch, bytes + done, piece);
        const size_t wrote = PassBlock(loop, scratch, piece);
        if (wrote != piece)
            return ReportShortWrite(loop, kBlockSite, done + wrote, length);
        done += piece;
    }
    return 0;
}

// A few bytes of build file could otherwise ask for gigabytes of output: the run stops as soon as
// a command would take the output past the AFTER length, which the result check would refuse
// anyway.
Status CheckRoom(CommandLoop* loop, uint32_t length) {
    const uint64_t reached = static_cast<uint64_t>(loop->tally.written) + length;
    if (reached <= loop->sources.image->afterLength)
        return 0;
    SumWhatIsBuffered(loop);
    return ReportInvalidResult(loop->sources.context, *loop->sources.image,
                               CrcMark(loop->tally.crc, kCrcFinish), reached);
}

Status CarryOutData(CommandLoop* loop, uint8_t code, uint32_t length) {
    Status status = CheckRoom(loop, length);
    const WriteSite site = code == 0x05 ? kChunkSite : kBlockSite;
    uint8_t* const scratch = loop->sources.scratch;
    while (status == 0 && length != 0) {
        const uint32_t chunk = std::min(length, kScratchSize);
        status = TakeFromBuildBuffer(loop->sources.context, loop->cursor, scratch, chunk);
        if (status == 0)
            status = WriteBlock(loop, scratch, chunk, site);
        length -= chunk;
    }
    return status;
}

Status CarryOutMatch(CommandLoop* loop, const Command& match) {
    const FileImage& old = *loop->sources.old;
    if (static_cast<uint64_t>(match.offset) + match.length > old.length) {
        Report(loop->sources.context, 541,
               "MATCH of %lu bytes at offset %lu reaches beyond the end of the OLD file (%lu "
               "bytes)",
               Ul(match.length), Ul(match.offset), Ul(old.length));
        return kMatchBeyondOld;
    }
    const Status status = CheckRoom(loop, match.length);
    if (status != 0 || match.length == 0)
        return status;
    const uint8_t* const bytes = old.base + match.offset;
    if (old.viewed)
        return WriteViewedBlock(loop, bytes, match.length);
    return WriteBlock(loop, bytes, match.length, kBlockSite);
}

void ListCode(const CommandLoop& loop, uint8_t code) {
    if (loop.listing)
        List(loop.sources.context, "DEBUG: Found Code 0x%02X", code);
}

// Reads the next command straight from the stream, reporting a stream cut short. The code byte is
// listed before its operands are taken, so that a command cut short in them is listed too.
Status ReadCommandHere(const CommandLoop& loop, uint8_t* code, Command* command) {
    BuildCursor* cursor = loop.cursor;
    RunContext* const context = loop.sources.context;
    Status status = TakeFromBuildBuffer(context, cursor, code, 1);
    if (status != 0)
        return status;
    ListCode(loop, *code);
    uint8_t operands[kMaxCommandSize];
    status = TakeFromBuildBuffer(context, cursor, operands, ClassifyCode(*code).operandSize);
    if (status == 0)
        *command = DecodeCommand(*code, operands);
    return status;
}

// The next command, from the look-ahead when it has read it, else from the stream; its code byte
// is listed either way.
Status TakeNextCommand(CommandLoop* loop, uint8_t* code, Command* command) {
    if (loop->queued == 0) {
        loop->aheadInStep = false;
        return ReadCommandHere(*loop, code, command);
    }
    const ReadCommand& next = loop->queue[loop->queueHead];
    ListCode(*loop, next.code);
    *code = next.code;
    *command = next.command;
    BuildCursor* cursor = loop->cursor;
    cursor->remaining -= next.afterOperands - cursor->position;
    cursor->position = next.afterOperands;
    loop->queueHead = (loop->queueHead + 1) % kLookAhead;
    loop->queued--;
    return 0;
}

// Between two commands, with nothing queued: the look-ahead starts from where the loop stands.
void RestartLookAhead(CommandLoop* loop) {
    loop->ahead = *loop->cursor;
    loop->aheadInStep = true;
    LookOneAhead(loop);
}

// Reads one command and carries it out; `*ended` tells that it was END.
Status RunCommand(CommandLoop* loop, bool* ended) {
    if (loop->queued == 0)
        RestartLookAhead(loop);
    uint8_t code;
    Command command;
    const Status status = TakeNextCommand(loop, &code, &command);
    if (status != 0)
        return status;
    LookOneAhead(loop);
    switch (command.kind) {
        case CommandKind::End:
            *ended = true;
            return 0;
        case CommandKind::Data:
            return CarryOutData(loop, code, command.length);
        case CommandKind::Match:
            return CarryOutMatch(loop, command);
        case CommandKind::Invalid:
            break;
    }
    Report(loop->sources.context, 536, "Unknown code of '0x%02X' found in the build file", code);
    return kUnknownCode;
}

}  // namespace

Status TakeScratchBuffer(RunContext* context, uint8_t** scratch) {
    void* block;
    const Status status = AllocateBlock(context, &block, kScratchSize, 333);
    *scratch = static_cast<uint8_t*>(block);
    return status;
}

Status InterpretCommands(BuildCursor* cursor, CommandSources sources, FILE* stream,
                         OutputTally* tally, ReplayHandOff* handOff) {
    CommandLoop loop = {};
    loop.cursor = cursor;
    loop.ahead = *cursor;
    loop.sources = sources;
    loop.listing = Listing(sources.context) && !sources.unlisted;
    loop.stream = stream;
    loop.tally.crc = CrcMark(0, kCrcStart);
    loop.summedUpTo = StreamBufferTail(stream);
    RestartLookAhead(&loop);
    for (uint32_t i = 1; i < kLookAhead; i++)
        LookOneAhead(&loop);
    bool ended = false;
    Status status = 0;
    HandOffCount points;
    while (status == 0 && !ended) {
        if (handOff != nullptr && PassesHandOffPoint(&points, loop.tally.written) &&
            LoopStopsAt(handOff, {points.index, cursor->position, loop.tally.written}))
            break;
        status = RunCommand(&loop, &ended);
        if (loop.cancelled && status == 0)
            status = kCancelled;
    }
    SumWhatIsBuffered(&loop);
    loop.tally.crc = CrcMark(loop.tally.crc, kCrcFinish);
    *tally = loop.tally;
    return status;
}

}  // namespace delta
