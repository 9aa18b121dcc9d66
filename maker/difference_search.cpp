/*
 * Turns the matches found in NEW into the build's stream of commands: data for the bytes no match
 * covers, a match command for the rest, and an end command. DescribeNew sets up the optional
 * overlapped compression, runs RunSearchLoop and deals with a buffer that overflowed. The loop
 * takes its matches from the chunk walks where they have the answer and from the matcher
 * otherwise, and through TellGrowth lets the compression know how far the stream has come.
 */
#include "maker/difference_search.h"

namespace delta {

namespace {

// The next telling is counted from the length reached, not from the old `due`: with a step of
// 262144, a stream found at 600000 is told once and next at 862144.
void TellGrowth(const StreamWatch& watch, const BuildBuffer& buffer, uint64_t described,
                uint64_t* due) {
    const uint64_t length = BuildStreamLength(buffer);
    if (watch.grew == nullptr || length < *due)
        return;
    watch.grew(watch.state, length, described);
    *due = length + watch.step;
}

// How often pass 1 tells the compressing thread of new commands.
constexpr uint64_t kPublishStep = uint64_t{256} << 10;

void PublishGrowth(void* compression, uint64_t streamLength, uint64_t described) {
    PublishCommands(static_cast<OverlappedCompression*>(compression), streamLength, described);
}

}  // namespace

Status DescribeNew(const Matcher& matcher, const FileImage& newImage, BuildBuffer* buffer,
                   OverlappedCompression* compression, const ChunkWalks* walks) {
    RunContext* const context = buffer->context;
    const uint32_t newLength = newImage.length;
    // Taken before the first command, as the state RecoverFromOverflow starts again from.
    const BuildBuffer saved = *buffer;
    StreamWatch watch = {};
    if (compression != nullptr && UsesThreads(context) &&
        StartOverlappedCompression(context, compression, buffer->base, buffer->size, newLength))
        watch = {PublishGrowth, compression, kPublishStep};
    if (ShowsProgress(context))
        TellProgress(context, DELTA_PROGRESS_SEARCH, 0, newLength);
    const Status status = RunSearchLoop(matcher, newImage, buffer, watch, walks);
    if (status != 0)
        return status;
    // This append can overflow too, so `overflow` is looked at only after it.
    AddEndCommand(buffer);
    if (ShowsProgress(context))
        TellProgress(context, DELTA_PROGRESS_END, newLength, newLength);
    if (!buffer->overflow)
        return 0;
    // The recovery writes over commands the second thread may have read.
    if (compression != nullptr)
        ReleaseOverlappedCompression(compression);
    return RecoverFromOverflow(buffer, saved, newImage.base, newLength);
}

Status RunSearchLoop(const Matcher& matcher, const FileImage& newImage, BuildBuffer* buffer,
                     StreamWatch watch, const ChunkWalks* walks) {
    ChunkCursor cursor = {walks, 0, 0, nullptr};
    RunContext* const context = buffer->context;
    const bool showsProgress = ShowsProgress(context);
    const uint8_t* const base = newImage.base;
    uint32_t start = 0;
    uint64_t done = 0;
    uint64_t due = BuildStreamLength(*buffer) + watch.step;
    while (start < newImage.length) {
        Match match;
        uint32_t askFrom = start;
        const WalkAnswer answer = walks != nullptr
                                      ? AnswerFromWalks(&cursor, start, &match, &askFrom)
                                      : WalkAnswer::AskFrom;
        // None settles it without the matcher. `askFrom` may lie past `start`, but the data
        // command still begins at `start`, as the skipped bytes need describing too.
        const bool found =
            answer == WalkAnswer::Found ||
            (answer == WalkAnswer::AskFrom &&
             matcher.findNext(matcher.state, base, newImage.length, askFrom, &match));
        if (!found) {
            AddDataCommand(buffer, base + start, newImage.length - start);
            break;
        }
        // With `start` at 100 and a match of 20 bytes at 130, 30 bytes go out as data and `start`
        // becomes 150.
        if (match.position > start) {
            AddDataCommand(buffer, base + start, match.position - start);
            done += match.position - start;
        }
        AddMatchCommand(buffer, match.offset, match.length);
        done += match.length;
        start = match.position + match.length;
        if (showsProgress)
            TellProgress(context, DELTA_PROGRESS_SEARCH, done, newImage.length);
        if (Cancelled(context))
            return kCancelled;
        TellGrowth(watch, *buffer, done, &due);
        // A failed append turns every later one into a no-op, so once per match is enough.
        if (buffer->overflow)
            break;
    }
    // Also returned after an overflow, so the caller must check `buffer->overflow` itself.
    return 0;
}

}  // namespace delta
