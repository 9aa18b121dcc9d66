// CRC-32 of ISO 3309 / ITU-T V.42 (the one zlib computes): reflected polynomial 0xEDB88320, start
// value 0xFFFFFFFF, final complement. Build files store these values, so they must match bit for
// bit.
#pragma once

#include <cstdint>

namespace delta {

// Marks for CrcMark: 'I' starts a CRC, 'T' finishes one.
constexpr int kCrcStart = 'I';
constexpr int kCrcFinish = 'T';

// The byte-wise table: entry i is the CRC remainder of the byte i.
extern const uint32_t* const CrcTable;  // 256 entries

// Passes `count` bytes through a CRC in progress. No start or final step, so a long run of bytes
// can be passed in pieces of any size, in order.
uint32_t Crc32Update(uint32_t crc, const void* bytes, uint64_t count);
// 0xFFFFFFFF for the mark 'I' whatever the value; the complement of the value for any other mark.
uint32_t CrcMark(uint32_t value, int mark);
// The CRC-32 of one block.
uint32_t Crc32Block(const void* bytes, uint64_t count);

// The finished CRC-32 of two blocks one after the other, from the finished CRC-32 of each and the
// length of the second: what Crc32Block would give for the two together.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

// The two ways Crc32Update can take. It folds where the CPU can and uses the tables elsewhere;
// tests name a method to reach both on any CPU.
enum class CrcMethod { Tables, Folding };
// Whether this CPU has the carry-less multiplication that folding needs.
bool CrcCanFold();
// Crc32Update by the given method; Folding falls back on the tables where the CPU cannot fold.
uint32_t Crc32UpdateBy(CrcMethod method, uint32_t crc, const void* bytes, uint64_t count);

}  // namespace delta
