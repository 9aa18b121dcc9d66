#include "applier/command_feed.h"

#include <zlib.h>

#include <algorithm>

#include "applier/applier_threads.h"

namespace delta {

namespace {

// How much is inflated between two publications: small enough that the replay starts soon after
// the build file's first commands, large enough that the waking costs nothing.
constexpr uint32_t kPiece = 256u << 10;

void Publish(CommandFeed* feed, uint32_t produced, bool ended, int result) {
    Lock(&feed->lock);
    StoreShared(feed->produced, produced, std::memory_order_release);
    if (ended) {
        feed->result = result;
        StoreShared(feed->ended, true, std::memory_order_release);
    }
    WakeAll(&feed->grown);
    Unlock(&feed->lock);
}

// What uncompress makes of inflate's last answer: an end that needs a dictionary is damage, and so
// is a stream that stops for want of input while there is still room for its output; a block too
// small stays Z_BUF_ERROR.
int UncompressResult(int last, uint32_t roomLeft) {
    if (last == Z_STREAM_END)
        return Z_OK;
    if (last == Z_NEED_DICT || (last == Z_BUF_ERROR && roomLeft != 0))
        return Z_DATA_ERROR;
    return last;
}

// The whole input is offered at once, as uncompress offers it; the output room is handed out a
// piece at a time, and each piece's bytes are published once inflate returns.
void* InflateInPieces(void* argument) {
    auto* feed = static_cast<CommandFeed*>(argument);
    z_stream stream = {};
    stream.next_in = const_cast<Bytef*>(feed->input);
    stream.avail_in = feed->inputLength;
    int last = inflateInit(&stream);
    if (last != Z_OK) {
        Publish(feed, 0, true, last);
        return nullptr;
    }
    stream.next_out = feed->output;
    uint32_t unoffered = feed->outputLength;
    do {
        if (stream.avail_out == 0) {
            stream.avail_out = std::min(unoffered, kPiece);
            unoffered -= stream.avail_out;
        }
        last = inflate(&stream, Z_NO_FLUSH);
        if (last == Z_OK)
            Publish(feed, static_cast<uint32_t>(stream.total_out), false, 0);
    } while (last == Z_OK);
    const uint32_t produced = static_cast<uint32_t>(stream.total_out);
    const int result = UncompressResult(last, unoffered + stream.avail_out);
    inflateEnd(&stream);
    Publish(feed, produced, true, result);
    return nullptr;
}

}  // namespace

bool StartCommandFeed(CommandFeed* feed, const uint8_t* input, uint32_t inputLength,
                      uint8_t* output, uint32_t outputLength) {
    *feed = {};
    feed->input = input;
    feed->inputLength = inputLength;
    feed->output = output;
    feed->outputLength = outputLength;
    PrepareMutex(&feed->lock);
    PrepareCondition(&feed->grown);
    feed->started =
        StartApplierHelper(ApplierHelper::Inflating, &feed->thread, InflateInPieces, feed);
    if (feed->started)
        return true;
    ReleaseCondition(&feed->grown);
    ReleaseMutex(&feed->lock);
    return false;
}

uint32_t FeedProduced(const CommandFeed& feed) {
    return LoadShared(feed.produced, std::memory_order_acquire);
}

bool FeedEnded(const CommandFeed& feed) {
    return LoadShared(feed.ended, std::memory_order_acquire);
}

uint32_t AwaitFeed(CommandFeed* feed, uint32_t count) {
    Lock(&feed->lock);
    while (feed->produced < count && !feed->ended)
        Wait(&feed->grown, &feed->lock);
    const uint32_t produced = feed->produced;
    Unlock(&feed->lock);
    return produced;
}

int FinishCommandFeed(CommandFeed* feed, uint32_t* produced) {
    if (feed->started) {
        JoinThread(&feed->thread);
        ReleaseCondition(&feed->grown);
        ReleaseMutex(&feed->lock);
        feed->started = false;
    }
    *produced = feed->produced;
    return feed->result;
}

}  // namespace delta
