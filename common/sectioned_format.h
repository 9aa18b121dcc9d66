// Format level 3, the sectioned build file: what follows the 37-byte header when its level is 3.
//
//   image record (21 bytes) and stored name + NUL, as at level 2, never compressed
//   section table: one entry per section, commands, differences and literals in that order
//   the three sections' stored bytes, back to back, and nothing after them
//
// The commands copy runs of OLD, as they are or with a byte-wise difference added, and carry
// literal bytes; OLD is addressed absolutely or relative to the end of the previous copy. Keeping
// the differences and the literals apart from the commands lets each be compressed in a model of
// its own: the differences of code that moved are mostly zeros with changed addresses between,
// which a compressor predicts far better than the offsets and bytes of level 2 mixed in one
// stream. docs/format.md gives the layout byte for byte.
#pragma once

#include <cstdint>

namespace delta {

constexpr uint16_t kSectionedLevel = 3;

enum class SectionId : uint8_t { Commands = 0, Differences = 1, Literals = 2 };
constexpr uint32_t kSectionCount = 3;

// How a section's bytes are stored: the bits of its method byte.
enum class SectionMethod : uint8_t {
    Plain = 0,  // as they are: stored length equals plain length, property 0
    Lzma2 = 1,  // one raw LZMA2 stream, its dictionary size given by the property byte
    // The differences only: the plain bytes are runs (a count of zero difference bytes, then one
    // difference byte), not the difference bytes themselves. Sparse differences, as code that
    // moved has them, compress about 12% better so; dense ones about 8% worse.
    Runs = 2,
};
constexpr uint8_t kKnownMethods = 3;

inline bool IsCompressed(uint8_t method) {
    return (method & static_cast<uint8_t>(SectionMethod::Lzma2)) != 0;
}
inline bool IsRunCoded(uint8_t method) {
    return (method & static_cast<uint8_t>(SectionMethod::Runs)) != 0;
}

// method, property, plain length (64 bits), stored length (64 bits)
constexpr uint32_t kSectionEntrySize = 18;
constexpr uint32_t kSectionTableSize = kSectionCount * kSectionEntrySize;
// The largest dictionary-size property of an LZMA2 stream: 4 GiB - 1.
constexpr uint8_t kLargestLzma2Property = 40;

struct SectionEntry {
    uint8_t method;
    uint8_t property;
    uint64_t plainLength;
    uint64_t storedLength;
};

void EncodeSectionTable(const SectionEntry entries[kSectionCount], uint8_t out[kSectionTableSize]);
void DecodeSectionTable(const uint8_t in[kSectionTableSize], SectionEntry entries[kSectionCount]);

// The dictionary size an LZMA2 property byte (0 to 40) stands for: 2 or 3 times a power of two,
// from 4 KiB up; 40 stands for 4 GiB - 1.
uint32_t Lzma2DictionarySize(uint8_t property);
// The smallest property whose dictionary holds `size` bytes.
uint8_t Lzma2PropertyFor(uint64_t size);

// The command codes of the commands section. Operands are unsigned LEB128 numbers: 7 bits per
// byte, low bits first, the top bit set on every byte but the last; at most 10 bytes, and a value
// below 2^64. A distance is zigzag-coded: 0, -1, 1, -2, 2 ... as 0, 1, 2, 3, 4 ...
enum class SectionedCode : uint8_t {
    End = 0x00,           // nothing follows it in the section
    Literal = 0x01,       // L: the next L bytes of the literal section
    CopyRelative = 0x02,  // L, distance D: OLD from E + D, where E ends the previous copy
    CopyAbsolute = 0x03,  // L, offset O: OLD from O
    AddRelative = 0x04,   // L, D: OLD from E + D, each byte plus the next difference byte
    AddAbsolute = 0x05,   // L, O: OLD from O, each byte plus the next difference byte
};
constexpr uint8_t kHighestSectionedCode = 0x05;

// A code byte, two operands of 10 bytes each.
constexpr uint32_t kLongestSectionedCommand = 21;
constexpr uint32_t kLongestNumber = 10;

inline bool CopiesFromOld(SectionedCode code) {
    return code >= SectionedCode::CopyRelative && code <= SectionedCode::AddAbsolute;
}
inline bool AddsDifferences(SectionedCode code) {
    return code == SectionedCode::AddRelative || code == SectionedCode::AddAbsolute;
}
inline bool AddressesRelatively(SectionedCode code) {
    return code == SectionedCode::CopyRelative || code == SectionedCode::AddRelative;
}

// Writes `value` at `out` (room for kLongestNumber bytes); returns the bytes written.
uint32_t PutNumber(uint8_t* out, uint64_t value);
// The bytes PutNumber writes for `value`.
uint32_t NumberSize(uint64_t value);

enum class NumberRead : uint8_t { Read, CutShort, TooLong };
// Reads a number from the `available` bytes at `in`; `*size` gets the bytes it took.
NumberRead GetNumber(const uint8_t* in, uint64_t available, uint64_t* value, uint32_t* size);

inline uint64_t ZigzagEncode(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
inline int64_t ZigzagDecode(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

}  // namespace delta
