#include "common/section_compression.h"

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/allocate_block.h"
#include "common/dos.h"

namespace delta {

namespace {

void* TakeForLzma(void* opaque, size_t count, size_t size) {
    void* block = nullptr;
    if (TakeBlock(static_cast<RunContext*>(opaque), &block, uint64_t{count} * size) != 0)
        return nullptr;
    return block;
}

void GiveBackForLzma(void*, void* block) {
    if (block != nullptr)
        DosFreeMem(block);
}

lzma_allocator AllocatorFor(RunContext* context) {
    return {TakeForLzma, GiveBackForLzma, context};
}

// Decodes `length` stored bytes into `plainLength` bytes with a dictionary of `dictionary` bytes:
// the whole of them must be taken and give exactly that, ending with the end marker when
// `withEnd`.
bool Decode(RunContext* context, const uint8_t* stored, uint64_t length, uint8_t* plain,
            uint64_t plainLength, uint32_t dictionary, bool withEnd, int* code) {
    lzma_options_lzma options = {};
    options.dict_size = dictionary < 4096 ? 4096 : dictionary;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_allocator allocator = AllocatorFor(context);
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &allocator;
    lzma_ret result = lzma_raw_decoder(&stream, filters);
    if (result == LZMA_OK) {
        stream.next_in = stored;
        stream.avail_in = length;
        stream.next_out = plain;
        stream.avail_out = plainLength;
        result = lzma_code(&stream, LZMA_RUN);
        // A stream that fills its output exactly may need one more call to meet its end marker.
        if (result == LZMA_OK && withEnd && stream.avail_out == 0 && stream.avail_in != 0)
            result = lzma_code(&stream, LZMA_RUN);
    }
    const bool whole = stream.avail_in == 0 && stream.avail_out == 0;
    lzma_end(&stream);
    *code = result;
    if (!whole && (result == LZMA_OK || result == LZMA_STREAM_END))
        *code = 0;
    return whole && result == (withEnd ? LZMA_STREAM_END : LZMA_OK);
}

uint64_t InGrains(uint64_t length) {
    return (length + kPieceGrain - 1) / kPieceGrain * kPieceGrain;
}

uint32_t BigEndian16(const uint8_t* in) {
    return uint32_t{in[0]} << 8 | in[1];
}

}  // namespace

uint64_t PieceSizeFor(uint64_t newLength, uint64_t length) {
    const uint64_t ofNew =
        std::clamp(InGrains(newLength / kPiecesOfNew), kSmallestPiece, kLargestPiece);
    return std::min(ofNew, std::max(InGrains(length / kLeastPieces), kQuarteredFrom));
}

bool WantsFinePieces(uint64_t length, uint64_t stored, uint64_t piece) {
    return stored * 4 > length * 3 && PieceCount(length, kFinePiece) > PieceCount(length, piece);
}

uint64_t PieceCount(uint64_t length, uint64_t piece) {
    return length == 0 ? 1 : (length + piece - 1) / piece;
}

uint8_t SectionProperty(uint64_t length, uint64_t piece) {
    return Lzma2PropertyFor(length < piece ? length : piece);
}

namespace {

// Preset 9, extreme, but with a match taken as it is from 128 bytes on (nice length 128, not 273).
// On four real pairs the makes took 11-46% less CPU (a 47 MB library's 1.31 instead of 2.40 s, a
// 4.5 MB one's 0.25 instead of 0.36 s on 15 cores), and their build files changed by -0.3% to
// +0.1%, but a 26 MB server binary's by +1.6%. Nice length 64 and depth 64 would save a third more
// time for another 0.7% on the 47 MB library and 2.6% on the server.
constexpr uint32_t kNiceLength = 128;

void PieceOptions(lzma_options_lzma* options, uint64_t length, uint64_t piece) {
    lzma_lzma_preset(options, 9 | LZMA_PRESET_EXTREME);
    options->nice_len = kNiceLength;
    options->dict_size = Lzma2DictionarySize(SectionProperty(length, piece));
}

}  // namespace

uint64_t PieceCompressionMemory(uint64_t piece) {
    lzma_options_lzma options;
    PieceOptions(&options, piece, piece);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters);
}

Status CompressPiece(RunContext* context, const uint8_t* plain, uint64_t length, uint64_t piece,
                     uint64_t k, uint8_t** bytes, uint64_t* stored) {
    *bytes = nullptr;
    *stored = 0;
    const uint64_t start = k * piece;
    const uint64_t size = length - start < piece ? length - start : piece;
    const bool last = k + 1 == PieceCount(length, piece);
    lzma_options_lzma options;
    PieceOptions(&options, length, piece);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // A piece that does not shrink makes a section that does not either, or barely: no more room
    // than the piece's own length (and its end marker) is given.
    const uint64_t room = size + 1;
    void* block;
    const Status status = AllocateBlock(context, &block, room, 117);
    if (status != 0)
        return status;
    auto* const out = static_cast<uint8_t*>(block);
    const lzma_allocator allocator = AllocatorFor(context);
    size_t written = 0;
    const lzma_ret result =
        lzma_raw_buffer_encode(filters, &allocator, plain + start, size, out, &written, room);
    if (result == LZMA_OK) {
        // Every stream ends with the end marker, a control byte of 0.
        *bytes = out;
        *stored = last ? written : written - 1;
        return 0;
    }
    DosFreeMem(block);
    if (result == LZMA_MEM_ERROR) {
        Report(context, 117,
               "Could not allocate the memory LZMA2 needs to compress %lu bytes (DosRc = %lu)",
               static_cast<unsigned long>(size), static_cast<unsigned long>(ENOMEM));
        return ENOMEM;
    }
    return 0;  // LZMA_BUF_ERROR: no shorter than the piece
}

bool FindPieces(const uint8_t* stored, uint64_t length, uint64_t plainLength, StreamPiece* pieces,
                uint64_t* count) {
    *count = 0;
    uint64_t at = 0;
    uint64_t plain = 0;
    while (at < length) {
        const uint8_t control = stored[at];
        const bool reset = control == 0x01 || control >= 0xE0;
        // A stream begins with a reset, or is the end marker alone, the stream of no bytes.
        if (reset || at == 0) {
            if (!reset && control != 0x00)
                return false;
            if (pieces != nullptr) {
                if (*count != 0)
                    pieces[*count - 1].storedLength = at - pieces[*count - 1].storedStart;
                if (*count != 0)
                    pieces[*count - 1].plainLength = plain - pieces[*count - 1].plainStart;
                pieces[*count] = {at, 0, plain, 0, false};
            }
            ++*count;
        }
        if (control == 0x00) {
            if (at + 1 != length || plain != plainLength)
                return false;
            if (pieces != nullptr) {
                StreamPiece& lastPiece = pieces[*count - 1];
                lastPiece.storedLength = length - lastPiece.storedStart;
                lastPiece.plainLength = plain - lastPiece.plainStart;
                lastPiece.last = true;
            }
            return true;
        }
        uint64_t header;
        uint64_t packed;
        uint64_t unpacked;
        if (control == 0x01 || control == 0x02) {
            if (length - at < 3)
                return false;
            header = 3;
            unpacked = packed = BigEndian16(stored + at + 1) + 1u;
        } else if (control >= 0x80) {
            header = control >= 0xC0 ? 6 : 5;
            if (length - at < header)
                return false;
            unpacked = (uint64_t{control & 0x1Fu} << 16 | BigEndian16(stored + at + 1)) + 1;
            packed = BigEndian16(stored + at + 3) + 1u;
        } else {
            return false;
        }
        if (length - at - header < packed)
            return false;
        at += header + packed;
        plain += unpacked;
    }
    return false;  // no end marker
}

bool UncompressPiece(RunContext* context, const uint8_t* stored, const StreamPiece& piece,
                     uint32_t dictionaryLimit, uint8_t* plain, int* code) {
    // After a reset no distance reaches before the piece, so its own length is dictionary enough.
    const uint64_t dictionary =
        piece.plainLength < dictionaryLimit ? piece.plainLength : dictionaryLimit;
    return Decode(context, stored + piece.storedStart, piece.storedLength, plain + piece.plainStart,
                  piece.plainLength, static_cast<uint32_t>(dictionary), piece.last, code);
}

bool IsOutOfMemory(int code) {
    return code == LZMA_MEM_ERROR || code == LZMA_MEMLIMIT_ERROR;
}

bool UncompressSection(RunContext* context, const SectionEntry& entry, const uint8_t* stored,
                       uint8_t* plain, int* code) {
    *code = 0;
    if (!IsCompressed(entry.method)) {
        if (entry.plainLength != 0)
            memcpy(plain, stored, entry.plainLength);
        return true;
    }
    // No distance reaches further back than the section's start, so a dictionary of the
    // section's length decodes it whatever the property claims.
    const uint64_t claimed = Lzma2DictionarySize(entry.property);
    const uint64_t dictionary = claimed < entry.plainLength ? claimed : entry.plainLength;
    return Decode(context, stored, entry.storedLength, plain, entry.plainLength,
                  static_cast<uint32_t>(dictionary), true, code);
}

}  // namespace delta
