// Pass 2 and the build file: the statistics lines, the zlib form of the commands when it is
// strictly shorter, and the file written with its header twice, so that a reader can tell a
// finished file (complete flag 1) from one whose writing was cut short (flag 0).
#pragma once

#include <cstdint>

#include "common/build_format.h"
#include "common/byte_count.h"
#include "maker/overlapped_compression.h"

namespace delta {

// The share of NEW's length that commands of `commandLength` bytes make with the header, as the
// statistics lines show it.
double PercentOfNew(uint64_t commandLength, uint32_t newLength);

// One zlib stream (level 9, 15-bit window, memory level 8, default strategy) in one call. Returns
// zlib's status; Z_BUF_ERROR when the output does not fit `*capacity`, which then holds the length.
int CompressBlock(uint8_t* destination, uint64_t* capacity, const uint8_t* source, uint64_t length);

// Replaces the commands in place by their zlib form when that is strictly shorter. Sets
// `*uncompressedLength` to the length before compression when it did, else 0; `*length` holds the
// length to be written. With no memory for the work block it reports 117 and returns that return
// code, which ends the run.
Status CompressBuildCommands(RunContext* context, uint8_t* commands, uint64_t* length,
                             uint32_t* uncompressedLength);

// Where the build file goes: to a file by name, or, with a null name, into a block of memory of
// its final size (header and commands), which `*block` and `*blockLength` then receive.
struct BuildFileDestination {
    const char* name;
    uint8_t** block;
    uint64_t* blockLength;
};

// Prints the statistics and runs pass 2 on the build buffer's block (taken over: it is given back
// once its bytes are written, or when the writing fails). Returns the run's status. When
// `compression` runs (see overlapped_compression.h), its stream is finished and taken; else, or
// should it fail, pass 2 compresses the commands itself.
Status CompressAndWriteBuildFile(RunContext* context, BuildFileDestination destination,
                                 uint8_t* commands, uint64_t length, uint32_t newLength,
                                 OverlappedCompression* compression);

// Writes the commands, compressed or plain as `uncompressedLength` tells, to the destination, and
// gives their block back: nothing is opened for a run already cancelled.
Status WriteToDestination(RunContext* context, BuildFileDestination destination, uint8_t* commands,
                          uint64_t length, uint32_t uncompressedLength,
                          uint16_t level = kFormatLevel);

// Reports 724, a build file that cannot be opened for `error`; returns its status, 10725.
Status ReportBuildFileNotOpened(RunContext* context, const char* buildName, int error);

// Writes the header (flag 0), the commands, then the header again with flag 1. Gives the commands'
// block back once they are written or the writing has failed.
Status WriteBuildFile(RunContext* context, const char* buildName, uint8_t* commands,
                      uint64_t length, uint32_t uncompressedLength, uint16_t level = kFormatLevel);

// The build file as WriteBuildFile leaves it once complete (header with flag 1, then the
// commands), in one block of its final size. Gives the commands' block back.
Status BuildFileInMemory(RunContext* context, uint8_t* commands, uint64_t length,
                         uint32_t uncompressedLength, uint8_t** block, uint64_t* blockLength,
                         uint16_t level = kFormatLevel);

}  // namespace delta
