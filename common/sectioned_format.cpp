/*
 * Turns section table entries, LZMA2 dictionary sizes and LEB128 numbers into their stored bytes
 * and back. Table fields are written one by one at fixed offsets, so the padding of SectionEntry
 * never reaches the file. Decoding a table does not judge its values.
 */
#include "common/sectioned_format.h"

#include "common/build_format.h"

namespace delta {

namespace {

uint64_t GetLe64(const uint8_t* in) {
    return GetLe32(in) | uint64_t{GetLe32(in + 4)} << 32;
}

void PutLe64(uint8_t* out, uint64_t value) {
    PutLe32(out, static_cast<uint32_t>(value));
    PutLe32(out + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace

void EncodeSectionTable(const SectionEntry entries[kSectionCount], uint8_t out[kSectionTableSize]) {
    for (uint32_t k = 0; k < kSectionCount; k++) {
        uint8_t* entry = out + k * kSectionEntrySize;
        entry[0] = entries[k].method;
        entry[1] = entries[k].property;
        PutLe64(entry + 2, entries[k].plainLength);
        PutLe64(entry + 10, entries[k].storedLength);
    }
}

void DecodeSectionTable(const uint8_t in[kSectionTableSize], SectionEntry entries[kSectionCount]) {
    for (uint32_t k = 0; k < kSectionCount; k++) {
        const uint8_t* entry = in + k * kSectionEntrySize;
        entries[k] = {entry[0], entry[1], GetLe64(entry + 2), GetLe64(entry + 10)};
    }
}

uint32_t Lzma2DictionarySize(uint8_t property) {
    if (property >= kLargestLzma2Property)
        return UINT32_MAX;
    // Property 0 gives 2 << 11 = 4096, 1 gives 3 << 11 = 6144 and 39 gives 3 << 30; 40 would
    // overflow 32 bits, hence the test above.
    return (2u | (property & 1u)) << (property / 2 + 11);
}

uint8_t Lzma2PropertyFor(uint64_t size) {
    uint8_t property = 0;
    // For 5000 bytes 4096 is too small and 6144 holds them, so the result is 1; sizes beyond every
    // dictionary stop at 40.
    while (property < kLargestLzma2Property && Lzma2DictionarySize(property) < size)
        property++;
    return property;
}

uint32_t PutNumber(uint8_t* out, uint64_t value) {
    uint32_t size = 0;
    while (value >= 0x80) {
        // 300 is written as AC 02: its low 7 bits with the top bit set, then 300 >> 7 = 2.
        out[size++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[size++] = static_cast<uint8_t>(value);
    return size;
}

uint32_t NumberSize(uint64_t value) {
    uint32_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        size++;
    }
    return size;
}

// Value and size are set only when the result is Read.
NumberRead GetNumber(const uint8_t* in, uint64_t available, uint64_t* value, uint32_t* size) {
    uint64_t result = 0;
    for (uint32_t k = 0; k < kLongestNumber; k++) {
        if (k == available)
            return NumberRead::CutShort;
        const uint64_t bits = in[k] & 0x7Fu;
        // The tenth byte holds only bit 63.
        if (k == kLongestNumber - 1 && bits > 1)
            return NumberRead::TooLong;
        result |= bits << (7 * k);
        if ((in[k] & 0x80) == 0) {
            *value = result;
            *size = k + 1;
            return NumberRead::Read;
        }
    }
    // The tenth byte still had its top bit set.
    return NumberRead::TooLong;
}

}  // namespace delta
