#include "applier/replay_sections.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/crc32.h"
#include "common/dos.h"

namespace delta {

namespace {

// As at level 2, the disk is set going every few MiB, and the cancel flag is looked at there.
constexpr uint32_t kWritebackStep = 2u << 20;

struct SectionReplay {
    CommandSources sources;
    FILE* stream;
    uint32_t filled;  // bytes of the scratch buffer waiting to be written
    OutputTally tally;
    bool cancelled;
};

// Hands what the scratch buffer holds to the stream; the tally counts and sums exactly what the
// stream took. Returns how much it took.
size_t PassOn(SectionReplay* r) {
    const size_t wrote = StreamWrite(r->stream, r->sources.scratch, r->filled);
    r->tally.crc = Crc32Update(r->tally.crc, r->sources.scratch, wrote);
    r->tally.written += static_cast<uint32_t>(wrote);
    return wrote;
}

Status Flush(SectionReplay* r) {
    if (r->filled == 0)
        return 0;
    const uint32_t before = r->tally.written;
    const size_t wrote = PassOn(r);
    const uint32_t filled = r->filled;
    r->filled = 0;
    if (wrote != filled) {
        const int error = errno;
        Report(r->sources.context, 575,
               "Wrote %lu out of %lu bytes to the temporary file (Reason = #%lu - \"%s\")",
               static_cast<unsigned long>(wrote), static_cast<unsigned long>(filled),
               static_cast<unsigned long>(error), strerror(error));
        return kShortBlockWrite;
    }
    if (before / kWritebackStep != r->tally.written / kWritebackStep) {
        if (Cancelled(r->sources.context))
            r->cancelled = true;
        StreamStartWriteback(r->stream);
    }
    return 0;
}

// Makes the command's bytes a scratch buffer's worth at a time.
Status Produce(SectionReplay* r, const SectionedBody& body, const SectionedCommand& command) {
    DifferenceCursor differences = command.differences;
    const uint8_t* const old = r->sources.old->base + command.oldStart;
    uint8_t* const scratch = r->sources.scratch;
    for (uint32_t done = 0; done < command.length;) {
        const uint32_t piece = std::min(command.length - done, kScratchSize - r->filled);
        uint8_t* const out = scratch + r->filled;
        if (command.code == SectionedCode::Literal) {
            memcpy(out, command.literals + done, piece);
        } else if (AddsDifferences(command.code)) {
            memcpy(out, old + done, piece);
            AddDifferences(body, &differences, out, piece);
        } else {
            memcpy(out, old + done, piece);
        }
        r->filled += piece;
        done += piece;
        if (r->filled == kScratchSize) {
            const Status status = Flush(r);
            if (status != 0)
                return status;
        }
    }
    return 0;
}

struct TooLongState {
    SectionReplay* replay;
};

// A failed run still hands on what it made, as the level-2 loop writes each command as it goes,
// so that what the report and the tally show is what the stream received.
void FlushAfterFailure(SectionReplay* r) {
    if (r->filled != 0)
        PassOn(r);
    r->filled = 0;
}

Status ReportTooLong(void* state, uint64_t reached) {
    SectionReplay* r = static_cast<TooLongState*>(state)->replay;
    FlushAfterFailure(r);
    return ReportInvalidResult(r->sources.context, *r->sources.image,
                               CrcMark(r->tally.crc, kCrcFinish), reached);
}

}  // namespace

Status ReplaySections(const SectionedBody& body, CommandSources sources, FILE* stream,
                      OutputTally* tally) {
    SectionReplay r = {sources, stream, 0, {0, CrcMark(0, kCrcStart)}, false};
    TooLongState tooLong = {&r};
    SectionedReader reader =
        StartSectionedReader(sources.context, body, sources.old->length, sources.image->afterLength,
                             {ReportTooLong, &tooLong});
    const bool listing = Listing(sources.context) && !sources.unlisted;
    Status status = 0;
    for (;;) {
        SectionedCommand command;
        const uint64_t codeAt = reader.at[uint32_t(SectionId::Commands)];
        status = ReadSectionedCommand(&reader, &command);
        // A code byte is listed once read, whatever follows it.
        if (listing && reader.at[uint32_t(SectionId::Commands)] > codeAt)
            List(sources.context, "DEBUG: Found Code 0x%02X",
                 static_cast<unsigned>(body.plain[uint32_t(SectionId::Commands)][codeAt]));
        if (status != 0 || command.code == SectionedCode::End)
            break;
        status = Produce(&r, body, command);
        if (status == 0 && r.cancelled)
            status = kCancelled;
        if (status != 0)
            break;
    }
    if (status == 0)
        status = Flush(&r);
    else
        FlushAfterFailure(&r);
    r.tally.crc = CrcMark(r.tally.crc, kCrcFinish);
    *tally = r.tally;
    return status;
}

Status ReplayLoadedCommands(LoadedBuild* build, CommandSources sources, FILE* stream,
                            OutputTally* tally) {
    if (build->level == kSectionedLevel)
        return ReplaySections(build->sections, sources, stream, tally);
    return InterpretCommands(&build->cursor, sources, stream, tally);
}

}  // namespace delta
