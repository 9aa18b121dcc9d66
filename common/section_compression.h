// The sections of a level-3 build file in and out of LZMA2: raw streams (no container, no check;
// the result's CRC-32 covers everything). liblzma takes its memory through the run's blocks, so
// that the run's memory limit holds for it too.
//
// A section is compressed in pieces (PieceSizeFor), each a stream of its own whose end marker is
// dropped but for the last; since every stream begins with a chunk that resets the dictionary, the
// pieces joined are one stream, which a reader uncompresses from its start as any other. The pieces
// can be compressed at once, one per core, and a reader that finds the resets in the chunk headers
// (FindPieces) can uncompress them at once too. The piece size depends on the lengths of NEW and
// the section alone, so the build file is the same on any number of cores.
//
// A make on many cores waits for its largest piece, and LZMA2 at these settings takes about 0.3 s
// for a MiB of dense differences; the search before it takes a time that grows with NEW. So a
// piece is a sixteenth of NEW (in 64 KiB steps, from 256 KiB to 4 MiB), which keeps that wait a
// share of the search's: on a 4.5 MB library its difference section of 4.3 MB went from 5 pieces
// of 1 MiB to 14 of 320 KiB, 2.7% more bytes and 0.26 instead of 0.43 s for the largest piece (at
// nice length 273, before it was 128). Against one stream with a 32 MiB dictionary, pieces of
// 4 MiB cost 0.8% on the difference section of a 26 MB server binary, 2 MiB ones 1.5%. A reader
// waits for its largest piece too, so a section of more than 4 MiB is cut into 4 pieces at least: a
// 47 MB library's 4 MB section in 2 pieces of 3 MiB made its apply 1.56 instead of 1.28 times level
// 2's, for 0.3% fewer bytes.
//
// A section that LZMA2 shrinks by less than a quarter is compressed again in pieces of 64 KiB
// (kFinePiece): such bytes are mostly coded one literal at a time, which a reader uncompresses at
// a fifth of the speed of bytes that repeat, and what little repeats across 64 KiB is lost. On a
// pair whose differences are one random byte in a hundred, their 236 KB section lost 0.1% that way
// and its decoding went from one piece to four.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/sectioned_format.h"

namespace delta {

constexpr uint64_t kLargestPiece = 4u << 20;
constexpr uint64_t kSmallestPiece = 256u << 10;
constexpr uint64_t kPiecesOfNew = 16;
constexpr uint64_t kPieceGrain = 64u << 10;
constexpr uint64_t kFinePiece = 64u << 10;
constexpr uint64_t kLeastPieces = 4;
constexpr uint64_t kQuarteredFrom = 1u << 20;

// The piece size of a section of `length` bytes in a build file whose NEW is `newLength` bytes
// long: a sixteenth of NEW, in 64 KiB steps, from kSmallestPiece to kLargestPiece, and no more
// than a quarter of the section (in 64 KiB steps) where that is over kQuarteredFrom.
uint64_t PieceSizeFor(uint64_t newLength, uint64_t length);

// Whether a section that LZMA2 took from `length` bytes to `stored` is compressed again in pieces
// of kFinePiece: it shrank by less than a quarter, and finer pieces would be more of them.
bool WantsFinePieces(uint64_t length, uint64_t stored, uint64_t piece);

// How many pieces of `piece` bytes a section of `length` bytes is compressed in: at least one.
uint64_t PieceCount(uint64_t length, uint64_t piece);
// The dictionary-size property of a section of `length` bytes compressed in pieces of `piece`.
uint8_t SectionProperty(uint64_t length, uint64_t piece);

// The memory liblzma takes to compress one piece of `piece` bytes: about 47 MiB for the largest.
uint64_t PieceCompressionMemory(uint64_t piece);

// Piece `k` of the section's `length` bytes at `plain`, in pieces of `piece` bytes, compressed
// into a block of its own (`*bytes`, `*stored`), without its end marker unless it is the last
// piece. Where it would not fit in the piece's own length, `*bytes` is left null: the section is
// then kept as it is. Fails only for want of memory, with report 117.
Status CompressPiece(RunContext* context, const uint8_t* plain, uint64_t length, uint64_t piece,
                     uint64_t k, uint8_t** bytes, uint64_t* stored);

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
