// Build files and results through the standard streams: read whole from standard input, written
// whole to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads standard input to its end; 0, or the errno value of the read that failed.
int ReadStandardInput(std::vector<uint8_t>* bytes);

// Writes all `length` bytes to standard output; 0, or the errno value of the write that failed,
// with `*written` telling how many got out.
int WriteStandardOutput(const uint8_t* bytes, size_t length, size_t* written);
