// The stretches of one byte value in OLD, by value, length and the byte that follows each, so that
// a query of NEW that starts with such a stretch is answered from the few stretches that can
// match it rather than from a chain that holds every position inside every one of them.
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
// The table lists every maximal stretch of kMinMatch bytes or more twice: once by value and
// length (longest first, ties by start), each entry carrying the lowest start among the entries up
// to it, so that a binary search gives the first candidate; and once by value, following byte and
// length (a stretch that ends OLD follows nothing and is left out), so that the second candidates
// are one run of entries. It takes 17 bytes per stretch and a few KiB; a stretch is at least
// kMinMatch bytes, so at most 2.5 bytes per byte of OLD.
#pragma once

#include <cstdint>

#include "common/byte_count.h"

namespace delta {

struct Stretch {
    uint32_t start;
    uint32_t length;
};

struct StretchTable {
    Stretch* byLength;         // by value, length (longest first) and start; `start` is the lowest
                               // start of the value's entries up to this one
    Stretch* byFollower;       // by value, following byte, length (longest first) and start
    uint8_t* followers;        // the following byte of each entry of byFollower
    uint32_t* lengthStarts;    // 257: where each value's entries begin in byLength
    uint32_t* followerStarts;  // 257: the same in byFollower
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

// The longest match of the query `text` (`limit` bytes, which start with `run` >= kMinMatch bytes
// equal to text[0] and, where run < limit, a different byte) and its lowest offset, in `*offset`
// and `*length`. Looks at no more than `mayLook` entries whose bytes beyond must be compared:
// false, with nothing set, when more would be needed. `*looked` counts those it looked at.
bool LongestStretchMatch(const StretchTable& table, const uint8_t* old, uint32_t oldLength,
                         const uint8_t* text, uint32_t limit, uint32_t run, uint64_t mayLook,
                         uint64_t* looked, uint32_t* offset, uint32_t* length);

}  // namespace delta
