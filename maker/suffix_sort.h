// The suffix array of a text of bytes: its offsets in the lexicographic order of the suffixes
// there. suffix_sort.cpp explains the method.
#pragma once

#include <cstdint>

namespace delta {

// The bytes of workspace SortByteSuffixes needs for a text of `length` bytes: 1/8 of a byte and
// 2 bytes per byte of text, or a little more for short texts.
uint64_t SuffixSortSpaceBytes(uint32_t length);

// Writes the suffix array of bytes[0..length) to sa (length entries), using `workspace`
// (SuffixSortSpaceBytes(length) bytes, any content). length is at least 1.
void SortByteSuffixes(const uint8_t* bytes, uint32_t length, void* workspace, uint32_t* sa);

}  // namespace delta
