// Reading and comparing runs of bytes eight at a time, for the matchers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "maker/match.h"

namespace delta {

// Eight bytes as one word, the first byte lowest whatever the host's byte order.
inline uint64_t LoadLittle64(const uint8_t* p) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The length of the common prefix of a and b, at most `limit` bytes, given that the first `known`
// bytes are equal. The lowest differing bit of the two words tells the first differing byte.
inline uint32_t CommonPrefix(const uint8_t* a, const uint8_t* b, uint32_t limit,
                             uint32_t known = 0) {
    uint32_t i = known;
    while (limit - i >= 8) {
        const uint64_t difference = LoadLittle64(a + i) ^ LoadLittle64(b + i);
        if (difference != 0)
            return i + std::countr_zero(difference) / 8;
        i += 8;
    }
    while (i < limit && a[i] == b[i])
        i++;
    return i;
}

// How many of the `limit` bytes from p equal p[0], which is one of them.
inline uint32_t StretchLength(const uint8_t* p, uint32_t limit) {
    const uint64_t all = uint64_t{p[0]} * 0x0101010101010101u;
    uint32_t i = 1;
    while (limit - i >= 8) {
        const uint64_t difference = LoadLittle64(p + i) ^ all;
        if (difference != 0)
            return i + std::countr_zero(difference) / 8;
        i += 8;
    }
    while (i < limit && p[i] == p[0])
        i++;
    return i;
}

constexpr uint64_t kGramMask = (uint64_t{1} << (8 * kMinMatch)) - 1;

// The kMinMatch bytes at p as one number, the first byte lowest; `available` (at least kMinMatch)
// bytes are readable.
inline uint64_t GramAt(const uint8_t* p, uint64_t available) {
    if (available >= 8)
        return LoadLittle64(p) & kGramMask;
    uint8_t bytes[8] = {};
    memcpy(bytes, p, kMinMatch);
    return LoadLittle64(bytes);
}

}  // namespace delta
