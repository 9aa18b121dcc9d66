// The sections of a level-3 build file in and out of LZMA2: raw streams (no container, no check;
// the result's CRC-32 covers everything), each with the smallest dictionary that holds its
// section. liblzma takes its memory through the run's blocks, so that the run's memory limit holds
// for it too.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/sectioned_format.h"

namespace delta {

// The largest dictionary the maker uses: 64 MiB, xz's own largest preset. A larger section is
// still one stream; its matches only reach back this far.
constexpr uint64_t kLargestDictionary = 64u << 20;

// Compresses the `length` bytes at `plain`. `*entry` gets the section's table entry; `*stored` a
// block of its own with the stored bytes, or the same pointer as `plain` when the section is kept
// as it is (LZMA2 would be no shorter). Fails only for want of memory, with report 117.
Status CompressSection(RunContext* context, const uint8_t* plain, uint64_t length,
                       SectionEntry* entry, const uint8_t** stored);

// Uncompresses a section whose table entry is `entry` from its stored bytes into `plain`, which
// has room for its plain length. False when the stored bytes are not one stream that gives exactly
// the plain length and ends at the stored length; `*code` then holds liblzma's result, or 0 where
// the stream itself was sound but of another length. ENOMEM-like failures give LZMA_MEM_ERROR.
bool UncompressSection(RunContext* context, const SectionEntry& entry, const uint8_t* stored,
                       uint8_t* plain, int* code);

}  // namespace delta
