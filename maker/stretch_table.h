// The stretches of one byte value in OLD, by value, length and the bytes around each, so that a
// query of NEW whose match runs into such a stretch is answered from the few stretches that can
// match it rather than from chains that hold every position inside every one of them.
//
// Why that answers exactly. Let the query start with a stretch of R >= kMinMatch bytes of value b
// (R cut at the query's end). An offset q matches the query's first kMinMatch bytes only inside a
// stretch of b in OLD that runs at least kMinMatch bytes from q; say it runs r bytes from q. Where
// r > R, NEW's stretch ends first, with a byte other than b facing OLD's b: the match is R bytes
// long. Where r < R, OLD's ends first: r bytes. Where r == R, both end together and the match may
// go on past them, for as long as the bytes after agree. So the longest match is either R bytes,
// at the lowest start of any stretch of R bytes or more, or longer, at the offset R bytes before
// the end of a stretch of R or more bytes whose following byte equals NEW's byte after its own
// stretch; and only those stretches need a look at their bytes beyond.
//
// A query whose stretch starts k >= 1 bytes in, after a byte p other than b, is the other common
// case (a relocation's type and its zeros). Once a match of L >= k + kMinMatch - 1 bytes is known,
// a longer one agrees with NEW's first L + 1 bytes, so at its offset q OLD holds p at q + k - 1
// and a stretch of b from q + k of at least min(R, L + 1 - k) bytes, where R is NEW's stretch: a
// stretch that starts after p. Those few are the only offsets left to try.
//
// The table lists every maximal stretch of kMinMatch bytes or more three times: by value and
// length (longest first, ties by start), with the lowest start among the value's entries up to
// each, so that a binary search gives the first candidate; by value, following byte and length (a
// stretch that ends OLD follows nothing and is left out); and by value, preceding byte and length
// (one that starts OLD is left out). It takes 30 bytes per stretch and a few KiB; a stretch is at
// least kMinMatch bytes, so at most 4.3 bytes per byte of OLD.
#pragma once

#include <cstdint>

#include "common/byte_count.h"

namespace delta {

struct Stretch {
    uint32_t start;
    uint32_t length;
};

// Stretches sorted by value, a neighbouring byte, length (longest first) and start.
struct StretchGroups {
    Stretch* stretches;
    uint8_t* neighbours;    // each stretch's neighbouring byte
    uint32_t* valueStarts;  // 257: where each value's stretches begin
};

struct StretchTable {
    Stretch* byLength;       // by value, length (longest first) and start
    uint32_t* lowestStarts;  // of byLength's entries of the value up to each one
    uint32_t* lengthStarts;  // 257: where each value's entries begin in byLength
    StretchGroups followed;  // by the byte after each stretch
    StretchGroups preceded;  // by the byte before each stretch
    uint32_t count;
    void* block;
};

// How many maximal stretches of kMinMatch bytes or more OLD holds, and the block a table of them
// takes.
uint32_t CountStretches(const uint8_t* old, uint32_t oldLength);
uint64_t StretchTableBytes(uint32_t count);

// Lists the `count` stretches of OLD in a block of StretchTableBytes(count) that the caller has
// taken; the table owns it from then on.
void FillStretchTable(const uint8_t* old, uint32_t oldLength, uint32_t count, void* block,
                      StretchTable* table);

// A query: NEW's bytes from the position asked about, `limit` of them.
struct StretchQuery {
    const uint8_t* text;
    uint32_t limit;
};

// The longest match of a query that starts with `run` >= kMinMatch bytes equal to text[0] (and,
// where run < limit, a different byte after them), at its lowest offset, in `*offset` and
// `*length`. Compares the bytes beyond no more than `mayLook` stretches: false, with nothing set,
// when more would be needed. `*looked` counts those it compared.
bool LongestStretchMatch(const StretchTable& table, const uint8_t* old, uint32_t oldLength,
                         StretchQuery query, uint32_t run, uint64_t mayLook, uint64_t* looked,
                         uint32_t* offset, uint32_t* length);

// The offsets left to try for a query whose best match so far is `known` bytes long, when NEW
// holds a stretch from `k` (1 <= k, k + kMinMatch <= known + 1) after a different byte: the
// stretches that can still give a longer match, and how many there are. See the header's essay.
struct StretchCandidates {
    const Stretch* first;
    const Stretch* last;
    uint32_t k;
};

StretchCandidates CandidatesAfter(const StretchTable& table, StretchQuery query, uint32_t k,
                                  uint32_t known);

// Tries every candidate; a longer match than `*length` replaces it, the lowest offset among equally
// long ones. Returns how many were compared.
uint64_t TryCandidates(const StretchCandidates& candidates, const uint8_t* old, uint32_t oldLength,
                       StretchQuery query, uint32_t* offset, uint32_t* length);

}  // namespace delta
