// Joining the CRC-32s of two blocks without reading either again.
//
// Over GF(2) a CRC is linear: with J the all-ones word that is both the start value and the final
// complement, CRC(M) = J x^(8|M|) + M x^32 + J, modulo P. Appending B to A shifts everything of A
// up by the 8|B| bits of B. So CRC(A) * x^(8|B|) holds A's part of CRC(A B) and its start value,
// plus A's final complement shifted to J x^(8|B|), which is exactly the start value that CRC(B)
// brings in; the two cancel, and
//     CRC(A B) = CRC(A) * x^(8|B|) mod P  xor  CRC(B).
// x^(8|B|) mod P comes from repeated squaring, x^8, x^16, x^32, ..., one product per bit of |B|,
// so a length of 4 GiB takes some 35 products of 32 steps each.
//
// The polynomials are held the way the CRC holds its remainder: reflected, bit 31 standing for x^0
// and bit 0 for x^31.
#include "common/crc32.h"

namespace delta {

namespace {

constexpr uint32_t kReflectedPolynomial = 0xEDB88320u;
constexpr uint32_t kOne = 0x80000000u;  // x^0

uint32_t TimesX(uint32_t polynomial) {
    return (polynomial & 1) ? (polynomial >> 1) ^ kReflectedPolynomial : polynomial >> 1;
}

uint32_t MultiplyModP(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t term = kOne; term != 0; term >>= 1) {  // a's terms from x^0 up, b times x each
        if (a & term)
            product ^= b;
        b = TimesX(b);
    }
    return product;
}

// x^(8 * count) mod P.
uint32_t ShiftByBytes(uint64_t count) {
    uint32_t result = kOne;
    uint32_t square = kOne >> 8;  // x^8, then x^16, x^32, ...
    for (; count != 0; count >>= 1) {
        if (count & 1)
            result = MultiplyModP(result, square);
        square = MultiplyModP(square, square);
    }
    return result;
}

}  // namespace

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
    return MultiplyModP(first, ShiftByBytes(secondLength)) ^ second;
}

}  // namespace delta
