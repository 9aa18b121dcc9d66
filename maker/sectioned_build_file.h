// deltagen --level 3: the build file of format level 3 (see common/sectioned_format.h) from pass
// 1's commands. Their exact matches become approximate copies (approximate_copies.h); each copy is
// a COPY where it agrees byte for byte and an ADD with its difference bytes otherwise, and what
// lies between copies is literal. The three sections are then compressed by LZMA2 in pieces of
// at most 4 MiB, on as many threads as the run allows.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/file_image.h"
#include "common/sectioned_format.h"
#include "maker/build_file_writer.h"

namespace delta {

// The differences are laid out in both of their forms, the bytes themselves and runs of zeros
// (see common/sectioned_format.h), and whichever compresses to less is kept: sparse differences
// are smaller as runs, dense ones as they are.
constexpr uint32_t kRunCodedDifferences = kSectionCount;
constexpr uint32_t kSectionForms = kSectionCount + 1;

// The sections before compression, and what they hold.
struct PlainSections {
    uint8_t* prefix;  // the image record and the stored name with its NUL
    uint64_t prefixLength;
    uint8_t* bytes[kSectionForms];  // each a block of its own (DosAllocMem)
    uint64_t lengths[kSectionForms];
    bool weighed[kSectionForms];  // compressed to be weighed against the other form
    uint64_t copies;              // COPY commands
    uint64_t adds;                // ADD commands
    uint64_t literals;
};

// Lays out NEW as the sections' commands, difference bytes and literal bytes, from pass 1's stream
// at `commands` (`prefixLength` bytes of image record and name, then the commands to END).
Status LayOutSections(RunContext* context, const FileImage& old, const FileImage& neu,
                      const uint8_t* commands, uint64_t length, uint64_t prefixLength,
                      PlainSections* sections);

void ReleasePlainSections(PlainSections* sections);

// Says what the sections hold, compresses them and writes the build file; the sections are given
// back either way. `threads` is how many pieces may be compressed at once, and `room` the memory
// that liblzma may take for them at once: the search's tables, given back by then, so that the
// run stays within what level 2 takes.
Status CompressAndWriteSections(RunContext* context, BuildFileDestination destination,
                                PlainSections* sections, uint32_t newLength, uint32_t threads,
                                uint64_t room);

}  // namespace delta
