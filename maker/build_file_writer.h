// Pass 2 and the build file: the statistics lines, the zlib form of the commands when it is
// strictly shorter, and the file written with its header twice, so that a reader can tell a
// finished file (complete flag 1) from one whose writing was cut short (flag 0).
#pragma once

#include <cstdint>

#include "common/console.h"
#include "maker/overlapped_compression.h"

// One zlib stream (level 9, 15-bit window, memory level 8, default strategy) in one call. Returns
// zlib's status; Z_BUF_ERROR when the output does not fit `*capacity`, which then holds the length.
int CompressBlock(uint8_t* destination, uint64_t* capacity, const uint8_t* source, uint64_t length);

// Replaces the commands in place by their zlib form when that is strictly shorter. Returns the
// length before compression when it did, else 0; `*length` holds the length to be written. With
// no memory for the work block it reports 117 and ends the program with that return code.
uint32_t CompressBuildCommands(uint8_t* commands, uint64_t* length);

// Prints the statistics, runs pass 2 and writes the build file; takes the build buffer's block
// and gives it back once its bytes are written, or when the writing fails. Returns the run's
// status. When `compression` runs (see overlapped_compression.h), its stream is finished and
// taken; else, or should it fail, pass 2 compresses the commands itself.
Status CompressAndWriteBuildFile(const char* buildName, uint8_t* commands, uint64_t length,
                                 uint32_t newLength, OverlappedCompression* compression);

// Reports 724, a build file that cannot be opened for `error`; returns its status, 10725.
Status ReportBuildFileNotOpened(const char* buildName, int error);

// Writes the header (flag 0), the commands, then the header again with flag 1. Gives the commands'
// block back once they are written or the writing has failed.
Status WriteBuildFile(const char* buildName, uint8_t* commands, uint64_t length,
                      uint32_t uncompressedLength);
