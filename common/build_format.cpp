#include "common/build_format.h"

#include <cstring>

BuildFileHeader MakeHeader(uint8_t completeFlag, uint32_t uncompressedLength) {
    BuildFileHeader header{};
    header.completeFlag = completeFlag;
    memcpy(header.magic, kBuildFileMagic, sizeof header.magic);
    header.makerVersion = kMakerVersion;
    header.level = kFormatLevel;
    header.uncompressedLength = uncompressedLength;
    return header;
}

void EncodeHeader(const BuildFileHeader& header, uint8_t out[kHeaderSize]) {
    memset(out, 0, kHeaderSize);
    out[0] = header.completeFlag;
    memcpy(out + 1, header.magic, sizeof header.magic);
    PutLe32(out + 15, header.makerVersion);
    PutLe16(out + 19, header.level);
    PutLe32(out + 21, header.uncompressedLength);
}

void DecodeHeader(const uint8_t in[kHeaderSize], BuildFileHeader* header) {
    header->completeFlag = in[0];
    memcpy(header->magic, in + 1, sizeof header->magic);
    header->makerVersion = GetLe32(in + 15);
    header->level = static_cast<uint16_t>(GetLe16(in + 19));
    header->uncompressedLength = GetLe32(in + 21);
}

bool HasBuildFileMagic(const BuildFileHeader& header) {
    return memcmp(header.magic, kBuildFileMagic, sizeof header.magic) == 0;
}

void EncodeImageRecord(const ImageRecord& record, uint8_t out[kImageRecordSize]) {
    out[0] = record.code;
    PutLe32(out + 1, record.beforeLength);
    PutLe32(out + 5, record.beforeCrc);
    PutLe32(out + 9, record.afterLength);
    PutLe32(out + 13, record.afterCrc);
    PutLe16(out + 17, record.afterDate);
    PutLe16(out + 19, record.afterTime);
}

void DecodeImageRecord(const uint8_t in[kImageRecordSize], ImageRecord* record) {
    record->code = in[0];
    record->beforeLength = GetLe32(in + 1);
    record->beforeCrc = GetLe32(in + 5);
    record->afterLength = GetLe32(in + 9);
    record->afterCrc = GetLe32(in + 13);
    record->afterDate = static_cast<uint16_t>(GetLe16(in + 17));
    record->afterTime = static_cast<uint16_t>(GetLe16(in + 19));
}

// The tests run in this order; the first that holds decides. 0x30-0x3F has both of the bits that
// tests 6 and 7 look at, so it has to be taken before them.
CommandForm ClassifyCode(uint8_t code) {
    switch (code) {
        case 0x03:
            return {CommandKind::End, 0};
        case 0x04:
            return {CommandKind::Data, 2};
        case 0x05:
            return {CommandKind::Data, 4};
        case 0x07:
            return {CommandKind::Match, 6};
        case 0x08:
            return {CommandKind::Match, 8};
        default:
            break;
    }
    if ((code & 0xC0) == 0xC0)
        return {CommandKind::Match, 3};
    if (code & 0x40)
        return {CommandKind::Match, 2};
    if (code & 0x80)
        return {CommandKind::Data, 0};
    if ((code & 0x30) == 0x30)
        return {CommandKind::Data, 1};
    if (code & 0x10)
        return {CommandKind::Match, 4};
    if (code & 0x20)
        return {CommandKind::Match, 5};
    return {CommandKind::Invalid, 0};
}

namespace {

// A 24-bit offset: bits 16-23 first, then bits 0-15 little-endian.
uint32_t GetOffset24(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) << 16 | GetLe16(in + 1);
}

void PutOffset24(uint8_t* out, uint32_t offset) {
    out[0] = static_cast<uint8_t>(offset >> 16);
    PutLe16(out + 1, offset);
}

uint32_t Length12(uint8_t code, uint8_t low) {
    return (code & 0x0Fu) << 8 | low;
}

}  // namespace

Command DecodeCommand(uint8_t code, const uint8_t* b) {
    switch (code) {
        case 0x03:
            return {CommandKind::End, 0, 0};
        case 0x04:
            return {CommandKind::Data, GetLe16(b), 0};
        case 0x05:
            return {CommandKind::Data, GetLe32(b), 0};
        case 0x07:
            return {CommandKind::Match, GetLe16(b + 4), GetLe32(b)};
        case 0x08:
            return {CommandKind::Match, GetLe32(b + 4), GetLe32(b)};
        default:
            break;
    }
    const uint32_t shortLength = (code & 0x3Fu) + 1;
    if ((code & 0xC0) == 0xC0)
        return {CommandKind::Match, shortLength, GetOffset24(b)};
    if (code & 0x40)
        return {CommandKind::Match, shortLength, GetLe16(b)};
    if (code & 0x80)
        return {CommandKind::Data, shortLength, 0};
    if ((code & 0x30) == 0x30)
        return {CommandKind::Data, Length12(code, b[0]), 0};
    if (code & 0x10)
        return {CommandKind::Match, Length12(code, b[3]), GetOffset24(b)};
    if (code & 0x20)
        return {CommandKind::Match, Length12(code, b[4]), GetLe32(b)};
    return {CommandKind::Invalid, 0, 0};
}

EncodedCommand EncodeDataHeader(uint32_t length) {
    EncodedCommand c{};
    if (length <= 64) {
        c.bytes[0] = static_cast<uint8_t>(0x80 | (length - 1));
        c.size = 1;
    } else if (length <= 4095) {
        c.bytes[0] = static_cast<uint8_t>(0x30 | length >> 8);
        c.bytes[1] = static_cast<uint8_t>(length);
        c.size = 2;
    } else if (length <= 65535) {
        c.bytes[0] = 0x04;
        PutLe16(c.bytes + 1, length);
        c.size = 3;
    } else {
        c.bytes[0] = 0x05;
        PutLe32(c.bytes + 1, length);
        c.size = 5;
    }
    return c;
}

EncodedCommand EncodeMatch(uint32_t offset, uint32_t length) {
    EncodedCommand c{};
    if (length <= 64 && offset <= 0xFFFFFF) {
        if (offset <= 0xFFFF) {
            c.bytes[0] = static_cast<uint8_t>(0x40 | (length - 1));
            PutLe16(c.bytes + 1, offset);
            c.size = 3;
        } else {
            c.bytes[0] = static_cast<uint8_t>(0xC0 | (length - 1));
            PutOffset24(c.bytes + 1, offset);
            c.size = 4;
        }
    } else if (length <= 4095) {
        if (offset <= 0xFFFFFF) {
            c.bytes[0] = static_cast<uint8_t>(0x10 | length >> 8);
            PutOffset24(c.bytes + 1, offset);
            c.bytes[4] = static_cast<uint8_t>(length);
            c.size = 5;
        } else {
            c.bytes[0] = static_cast<uint8_t>(0x20 | length >> 8);
            PutLe32(c.bytes + 1, offset);
            c.bytes[5] = static_cast<uint8_t>(length);
            c.size = 6;
        }
    } else if (length <= 65535) {
        c.bytes[0] = 0x07;
        PutLe32(c.bytes + 1, offset);
        PutLe16(c.bytes + 5, length);
        c.size = 7;
    } else {
        c.bytes[0] = 0x08;
        PutLe32(c.bytes + 1, offset);
        PutLe32(c.bytes + 5, length);
        c.size = 9;
    }
    return c;
}
