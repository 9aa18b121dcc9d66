// CRC-32, many bytes at a time: by carry-less multiplication where the CPU has it, else by
// slicing by eight.
//
// The CRC of a message is its polynomial M(x) times x^32 modulo P(x), so any change to M that keeps
// M mod P keeps the CRC. Folding makes such changes wholesale. A 128-bit chunk A that stands D bits
// before a later chunk B contributes A * x^D to M; splitting A into halves H * x^64 + L, the sum
// H * (x^(D+64) mod P) + L * (x^D mod P) is congruent and only 96 bits long, so it can be XORed
// into B and A dropped. Two carry-less multiplications (PCLMULQDQ) fold 16 bytes. Four chunks are
// carried side by side, each folded over the 64 bytes that follow (D = 512), so four independent
// chains keep the multiplier busy; at the end they are folded into one (D = 128), as are any
// remaining whole 16-byte chunks. What is left, the folded 16 bytes and a tail shorter than 16, is
// a message with the same CRC as the original, finished by the tables; a CRC in progress enters by
// being XORed into the first four bytes, which is what the byte-wise step does to each byte.
//
// Bits are reflected as in the byte-wise method: bit 0 of the first byte is the highest power. A
// 64 x 64-bit carry-less product of reflected operands reads one power of x too high (the two top
// bits, x^63 each, meet in bit 0, which stands for x^127), so each constant carries one power of x
// less than the distance it folds over; and a residue r of degree below 32 is held as r * x^32 so
// that it is a 32-bit number in the low half of its operand, which gives the exponents below
// (D + 63 - 32 and D - 1 - 32). The constants are computed at compile time from the polynomial.
//
// Slicing by eight, the fallback and the finish, folds eight bytes per step with eight independent
// lookups into eight tables: table k holds the CRC remainder of a byte followed by k zero bytes, so
// the eight lookups together give the same value as eight byte-wise steps. Everything is computed
// at compile time, so there is no first-use fill that two threads could race on; the CPU is asked
// once, in a thread-safe static.
#include "common/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

namespace delta {

#endif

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

uint32_t UpdateSliced(uint32_t crc, const uint8_t* p, uint64_t count) {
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

// x^n mod P, reflected: bit i stands for x^(31 - i). Multiplying by x is one step of the bit-wise
// CRC, whose reduction is the polynomial's low terms.
constexpr uint32_t PowerOfXModP(int n) {
    uint32_t r = 0x80000000u;  // x^0
    for (int i = 0; i < n; i++)
        r = (r & 1) ? (r >> 1) ^ kReflectedPolynomial : r >> 1;
    return r;
}

// The multipliers that move the first and the second half of a 128-bit chunk `distance` bits on.
struct FoldConstants {
    uint64_t first;
    uint64_t second;
};

constexpr FoldConstants FoldOver(int distance) {
    return {PowerOfXModP(distance + 63 - 32), PowerOfXModP(distance - 1 - 32)};
}

constexpr FoldConstants kFoldBy4 = FoldOver(4 * 128);
constexpr FoldConstants kFoldBy1 = FoldOver(128);

// Below this the set-up of four lanes costs more than the tables.
constexpr uint64_t kFoldingThreshold = 64;

#if defined(__x86_64__)

#define DELTA_FOLDING_TARGET __attribute__((target("pclmul")))

DELTA_FOLDING_TARGET inline __m128i Fold(__m128i chunk, __m128i constants, __m128i next) {
    const __m128i first = _mm_clmulepi64_si128(chunk, constants, 0x00);
    const __m128i second = _mm_clmulepi64_si128(chunk, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

DELTA_FOLDING_TARGET inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

DELTA_FOLDING_TARGET uint32_t UpdateFolded(uint32_t crc, const uint8_t* p, uint64_t count) {
    if (count < kFoldingThreshold)
        return UpdateSliced(crc, p, count);
    const __m128i by4 =
        _mm_set_epi64x(static_cast<int64_t>(kFoldBy4.second), static_cast<int64_t>(kFoldBy4.first));
    const __m128i by1 =
        _mm_set_epi64x(static_cast<int64_t>(kFoldBy1.second), static_cast<int64_t>(kFoldBy1.first));
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(p + 16);
    __m128i x2 = Load(p + 32);
    __m128i x3 = Load(p + 48);
    p += 64;
    count -= 64;
    for (; count >= 64; p += 64, count -= 64) {
        x0 = Fold(x0, by4, Load(p));
        x1 = Fold(x1, by4, Load(p + 16));
        x2 = Fold(x2, by4, Load(p + 32));
        x3 = Fold(x3, by4, Load(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, by1, x1), by1, x2), by1, x3);
    for (; count >= 16; p += 16, count -= 16)
        x = Fold(x, by1, Load(p));
    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), x);
    return UpdateSliced(UpdateSliced(0, folded, sizeof folded), p, count);
}

bool AskCpuForFolding() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul");
}

#else

uint32_t UpdateFolded(uint32_t crc, const uint8_t* p, uint64_t count) {
    return UpdateSliced(crc, p, count);
}

bool AskCpuForFolding() {
    return false;
}

#endif

}  // namespace

const uint32_t* const CrcTable = kTables[0].data();

bool CrcCanFold() {
    static const bool canFold = AskCpuForFolding();
    return canFold;
}

uint32_t Crc32UpdateBy(CrcMethod method, uint32_t crc, const void* bytes, uint64_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (method == CrcMethod::Folding && CrcCanFold())
        return UpdateFolded(crc, p, count);
    return UpdateSliced(crc, p, count);
}

uint32_t Crc32Update(uint32_t crc, const void* bytes, uint64_t count) {
    return Crc32UpdateBy(CrcMethod::Folding, crc, bytes, count);
}

uint32_t CrcMark(uint32_t value, int mark) {
    return mark == kCrcStart ? 0xFFFFFFFFu : ~value;
}

uint32_t Crc32Block(const void* bytes, uint64_t count) {
    return CrcMark(Crc32Update(CrcMark(0, kCrcStart), bytes, count), kCrcFinish);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the sliced CRC assumes a little-endian host");

}  // namespace delta
