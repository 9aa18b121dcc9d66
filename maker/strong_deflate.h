// libdeflate's strongest level, in the zlib format: the same kind of stream as deltagen's zlib
// pass, which every reader of build files inflates, made by a slower and more thorough search.
#pragma once

#include <cstdint>

namespace delta {

// The zlib stream of `length` bytes at level 12 into `destination`, of `*capacity` bytes. False
// when it does not fit or no compressor can be had; otherwise `*capacity` holds its length.
bool CompressStrongly(uint8_t* destination, uint64_t* capacity, const uint8_t* source,
                      uint64_t length);

}  // namespace delta
