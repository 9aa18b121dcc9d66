// CRC-32, eight bytes at a time.
//
// The byte-wise method takes one table lookup per byte, and each lookup waits for the previous
// one. Slicing by eight folds eight bytes per step with eight independent lookups into eight
// tables: table k holds the CRC remainder of a byte followed by k zero bytes, so the eight lookups
// together give the same value as eight byte-wise steps. The tables are computed at compile time,
// which also means there is no first-use fill that two threads could race on.
#include "common/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;
constexpr int kSlices = 8;

using SliceTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr SliceTables MakeTables() {
    SliceTables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; bit++)
            c = (c & 1) ? (c >> 1) ^ kReflectedPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (int k = 1; k < kSlices; k++) {
        for (uint32_t i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr SliceTables kTables = MakeTables();

uint32_t UpdateBytewise(uint32_t crc, const uint8_t* p, uint64_t count) {
    while (count--)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return crc;
}

}  // namespace

const uint32_t* const CrcTable = kTables[0].data();

uint32_t Crc32Update(uint32_t crc, const void* bytes, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count >= kSlices) {
        uint32_t low, high;
        memcpy(&low, p, 4);
        memcpy(&high, p + 4, 4);
        low ^= crc;  // little-endian host: the first byte is the lowest
        crc = kTables[7][low & 0xFF] ^ kTables[6][low >> 8 & 0xFF] ^ kTables[5][low >> 16 & 0xFF] ^
              kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][high >> 8 & 0xFF] ^
              kTables[1][high >> 16 & 0xFF] ^ kTables[0][high >> 24];
        p += kSlices;
        count -= kSlices;
    }
    return UpdateBytewise(crc, p, count);
}

uint32_t CrcMark(uint32_t value, int mark) {
    return mark == kCrcStart ? 0xFFFFFFFFu : ~value;
}

uint32_t Crc32Block(const void* bytes, uint64_t count) {
    return CrcMark(Crc32Update(CrcMark(0, kCrcStart), bytes, count), kCrcFinish);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the sliced CRC assumes a little-endian host");
