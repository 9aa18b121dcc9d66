// The sections of a level-3 build file in and out of LZMA2: raw streams (no container, no check;
// the result's CRC-32 covers everything). liblzma takes its memory through the run's blocks, so
// that the run's memory limit holds for it too.
//
// A section is compressed in pieces (PieceSize), each a stream of its own whose end marker is
// dropped but for the last; since every stream begins with a chunk that resets the dictionary, the
// pieces joined are one stream, which a reader uncompresses from its start as any other. The pieces
// can be compressed at once, one per core, and a reader that finds the resets in the chunk headers
// (FindPieces) can uncompress them at once too. The piece size depends on the section's length
// alone, so the build file is the same on any number of cores. Pieces of 4 MiB cost 0.8% on the
// difference section of a 26 MB server binary against one stream with a 32 MiB dictionary; 2 MiB
// pieces cost 1.5%, 8 MiB ones 0.1%. A sixteenth of the section, at least 1 MiB, made that binary's
// build file 1.9% and a 4.5 MB library's 1.2% larger than 4 MiB pieces, and took their makes from
// 2.6 to 1.1 s and from 1.7 to 0.5 s: the largest piece is what a make on many cores waits for.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/sectioned_format.h"

namespace delta {

constexpr uint64_t kPieceSize = 4u << 20;
constexpr uint64_t kSmallestPiece = 1u << 20;
constexpr uint64_t kPiecesWanted = 16;
constexpr uint64_t kPieceGrain = 64u << 10;

// The piece size for a section of `length` bytes: a sixteenth of it, in 64 KiB steps, from
// kSmallestPiece to kPieceSize.
uint64_t PieceSize(uint64_t length);

// How many pieces a section of `length` bytes is compressed in: at least one.
uint64_t PieceCount(uint64_t length);
// The dictionary-size property of a section of `length` bytes, compressed in pieces.
uint8_t SectionProperty(uint64_t length);

// The memory liblzma takes to compress one piece: about 47 MiB at the settings used.
uint64_t PieceCompressionMemory();

// Piece `k` of the section's `length` bytes at `plain`, compressed into a block of its own
// (`*bytes`, `*stored`), without its end marker unless it is the last piece. Where it would not
// fit in the piece's own length, `*bytes` is left null: the section is then kept as it is. Fails
// only for want of memory, with report 117.
Status CompressPiece(RunContext* context, const uint8_t* plain, uint64_t length, uint64_t k,
                     uint8_t** bytes, uint64_t* stored);

// One stretch of a section's stream that begins with a dictionary reset.
struct StreamPiece {
    uint64_t storedStart;
    uint64_t storedLength;
    uint64_t plainStart;
    uint64_t plainLength;
    bool last;  // holds the end marker
};

// The stretches of the `length` stored bytes, as far as the chunk headers tell: `*count` of them,
// written to `pieces` when it is not null (room for as many as a first call counted). False when
// the headers do not describe a stream that ends with its end marker exactly at `length` and
// gives `plainLength` bytes; such a stream can only be uncompressed whole, which tells how it is
// damaged.
bool FindPieces(const uint8_t* stored, uint64_t length, uint64_t plainLength, StreamPiece* pieces,
                uint64_t* count);

// Uncompresses one stretch into `plain` (room for its plain length). `dictionaryLimit` is the
// section's property's dictionary size. False on damage, with liblzma's result in `*code`.
bool UncompressPiece(RunContext* context, const uint8_t* stored, const StreamPiece& piece,
                     uint32_t dictionaryLimit, uint8_t* plain, int* code);

// Uncompresses a whole section whose table entry is `entry` from its stored bytes into `plain`,
// which has room for its plain length, from the stream's start to its end marker. False when the
// stored bytes are not one stream that gives exactly the plain length and ends at the stored
// length; `*code` then holds liblzma's result, or 0 where the stream was sound but of another
// length.
bool UncompressSection(RunContext* context, const SectionEntry& entry, const uint8_t* stored,
                       uint8_t* plain, int* code);

// Whether liblzma's result `code` says that it had no memory, which is no damage of the stream.
bool IsOutOfMemory(int code);

}  // namespace delta
