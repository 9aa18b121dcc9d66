/*
 * Compresses a whole buffer in one call, with a compressor made and freed inside it, so calls
 * share no state.
 */
#include "maker/strong_deflate.h"

#include <libdeflate.h>

namespace delta {

bool CompressStrongly(uint8_t* destination, uint64_t* capacity, const uint8_t* source,
                      uint64_t length) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(12);
    if (compressor == nullptr)
        return false;
    // Returns 0 when the stream does not fit; `*capacity` then keeps the caller's value.
    const size_t written = libdeflate_zlib_compress(compressor, source, length, destination,
                                                    static_cast<size_t>(*capacity));
    // Freed before the result is tested, so both returns below release it.
    libdeflate_free_compressor(compressor);
    if (written == 0)
        return false;
    *capacity = written;
    return true;
}

}  // namespace delta
