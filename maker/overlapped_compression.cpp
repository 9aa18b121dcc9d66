#include "maker/overlapped_compression.h"

#include <algorithm>

#include "common/allocate_block.h"
#include "common/dos.h"
#include "maker/maker_threads.h"

namespace delta {

namespace {

// What zlib takes for itself at level 9 with a 15-bit window and memory level 8 (its manual gives
// 2^(windowBits + 2) + 2^(memLevel + 9) bytes), with room to spare.
constexpr uint64_t kZlibState = (uint64_t{1} << 17) + (uint64_t{1} << 17) + (uint64_t{64} << 10);
// The stream's two blocks are touched a huge page at a time.
constexpr uint64_t kPageSlack = 2 * (uint64_t{2} << 20);
// What one deflate call is handed while pass 1 runs: enough that the calls cost nothing, little
// enough that the memory check stays close.
constexpr uint64_t kPiece = uint64_t{256} << 10;

// What deflate may write for `input` bytes at most: stored blocks add 5 bytes per 16 KiB or more.
uint64_t MostOutput(uint64_t input) {
    return input + input / 1024 + 64;
}

// What pass 1 may still add for `left` bytes of NEW. A MATCH costs less than the bytes it covers,
// a DATA one to five bytes more; the worst is a DATA of 65 bytes before each 7-byte MATCH, 73
// bytes for 72. Then a last DATA header and END.
uint64_t MostGrowth(uint64_t left) {
    return left + left / 64 + 64;
}

bool WithinBound(const OverlappedCompression* oc, uint64_t piece) {
    return FitsBesidePass1(oc->bound, oc->published, oc->described, oc->newLength,
                           oc->stream.total_out, piece);
}

enum class Next : uint8_t { Feed, Finish, Stop };

// Waits until there is a piece to compress (`*piece` bytes from `consumed`), the stream is to be
// finished, or the result is no longer wanted.
Next AwaitWork(OverlappedCompression* oc, uint64_t* piece) {
    Lock(&oc->lock);
    Next next;
    for (;;) {
        const uint64_t available = oc->published - oc->consumed;
        // A stream that long is stored as it is.
        if (oc->published > UINT32_MAX)
            oc->notShorter = true;
        if (oc->abandoned || oc->notShorter) {
            next = Next::Stop;
            break;
        }
        if (oc->passOver) {
            *piece = std::min(available, kPiece);
            next = available == 0 ? Next::Finish : Next::Feed;
            break;
        }
        if (available >= kPiece && WithinBound(oc, kPiece)) {
            *piece = kPiece;
            next = Next::Feed;
            break;
        }
        Wait(&oc->wake, &oc->lock);
    }
    Unlock(&oc->lock);
    return next;
}

// One deflate call over `piece` bytes, with the rest of the work block as its output.
int Deflate(OverlappedCompression* oc, uint64_t piece, int flush) {
    z_stream* stream = &oc->stream;
    stream->next_in = const_cast<uint8_t*>(oc->commands + oc->consumed);
    stream->avail_in = static_cast<uInt>(piece);
    stream->next_out = oc->output + stream->total_out;
    stream->avail_out =
        static_cast<uInt>(std::min<uint64_t>(oc->bound - stream->total_out, UINT32_MAX));
    const int rc = deflate(stream, flush);
    oc->consumed += piece - stream->avail_in;
    // The work block is as large as the build buffer: a stream that fills it would not be shorter
    // than the commands.
    if (stream->avail_out == 0 && rc != Z_STREAM_END)
        oc->notShorter = true;
    return rc;
}

void* Compress(void* compression) {
    auto* oc = static_cast<OverlappedCompression*>(compression);
    oc->failed = true;
    for (;;) {
        uint64_t piece = 0;
        const Next next = AwaitWork(oc, &piece);
        if (next == Next::Stop)
            return nullptr;
        if (next == Next::Finish) {
            oc->failed = Deflate(oc, 0, Z_FINISH) != Z_STREAM_END;
            return nullptr;
        }
        // Short of room in the work block the stream would not be shorter than the commands.
        if (Deflate(oc, piece, Z_NO_FLUSH) != Z_OK || oc->stream.avail_in != 0)
            return nullptr;
    }
}

void Signal(OverlappedCompression* oc, uint64_t published, uint64_t described, bool passOver,
            bool abandoned) {
    Lock(&oc->lock);
    if (published > oc->published) {
        oc->published = published;
        oc->described = described;
    }
    oc->passOver |= passOver;
    oc->abandoned |= abandoned;
    WakeOne(&oc->wake);
    Unlock(&oc->lock);
}

void Join(OverlappedCompression* oc) {
    JoinThread(&oc->thread);
    oc->running = false;
}

}  // namespace

bool FitsBesidePass1(uint64_t bound, uint64_t published, uint64_t described, uint64_t newLength,
                     uint64_t compressed, uint64_t piece) {
    const uint64_t left = newLength > described ? newLength - described : 0;
    // The stream never outgrows the buffer; an append that would is the overflow.
    const uint64_t finalStream = std::min(bound, published + MostGrowth(left));
    const uint64_t held = finalStream + compressed + MostOutput(piece) + kZlibState + kPageSlack;
    return held <= bound;
}

bool StartOverlappedCompression(RunContext* context, OverlappedCompression* oc,
                                const uint8_t* commands, uint64_t bound, uint64_t newLength) {
    *oc = {};
    oc->commands = commands;
    oc->bound = bound;
    oc->newLength = newLength;
    void* block;
    if (TakeBlock(context, &block, bound) != 0)
        return false;
    oc->output = static_cast<uint8_t*>(block);
    if (deflateInit2(&oc->stream, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        DosFreeMem(oc->output);
        *oc = {};
        return false;
    }
    PrepareMutex(&oc->lock);
    PrepareCondition(&oc->wake);
    oc->running = StartMakerHelper(MakerHelper::Compression, &oc->thread, Compress, oc);
    if (!oc->running)
        ReleaseOverlappedCompression(oc);
    return oc->running;
}

void PublishCommands(OverlappedCompression* oc, uint64_t length, uint64_t described) {
    if (oc->running)
        Signal(oc, length, described, false, false);
}

OverlapResult FinishOverlappedCompression(OverlappedCompression* oc, uint64_t length,
                                          uint64_t* compressed) {
    if (!oc->running)
        return OverlapResult::NoStream;
    Signal(oc, length, oc->newLength, true, false);
    Join(oc);
    *compressed = oc->stream.total_out;
    if (oc->notShorter)
        return OverlapResult::NotShorter;
    return !oc->failed && oc->consumed == length ? OverlapResult::Compressed
                                                 : OverlapResult::NoStream;
}

void ReleaseOverlappedCompression(OverlappedCompression* oc) {
    if (oc->output == nullptr)
        return;
    if (oc->running) {
        Signal(oc, 0, 0, false, true);
        Join(oc);
    }
    deflateEnd(&oc->stream);
    ReleaseCondition(&oc->wake);
    ReleaseMutex(&oc->lock);
    DosFreeMem(oc->output);
    *oc = {};
}

}  // namespace delta
