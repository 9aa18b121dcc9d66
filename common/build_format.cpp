/*
 * Converts the file header, image records and commands between structs and their packed
 * little-endian bytes. For commands, DescribeCode works out the layout of a code byte, a
 * compile-time table holds all 256 layouts, and DecodeCommand gathers the operands a layout calls
 * for. EncodeDataHeader and EncodeMatch go the other way, choosing a form by length and offset.
 * The code bytes they write must agree with DescribeCode, since the two sides share no table.
 */
#include "common/build_format.h"

#include <array>
#include <cstring>

namespace delta {

BuildFileHeader MakeHeader(uint8_t completeFlag, uint32_t uncompressedLength, uint16_t level) {
    BuildFileHeader header{};
    header.completeFlag = completeFlag;
    memcpy(header.magic, kBuildFileMagic, sizeof header.magic);
    header.makerVersion = kMakerVersion;
    header.level = level;
    header.uncompressedLength = uncompressedLength;
    return header;
}

// Fields go out one at a time at fixed offsets, so struct padding never reaches the file.
// DecodeHeader must use the same offsets.
void EncodeHeader(const BuildFileHeader& header, uint8_t out[kHeaderSize]) {
    memset(out, 0, kHeaderSize);
    out[0] = header.completeFlag;
    memcpy(out + 1, header.magic, sizeof header.magic);
    PutLe32(out + 15, header.makerVersion);
    PutLe16(out + 19, header.level);
    PutLe32(out + 21, header.uncompressedLength);
}

// Copies the fields without judging them; HasBuildFileMagic is the separate test of the magic.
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

// The fields are packed without gaps: one code byte, four 32-bit values and two 16-bit ones, 21
// bytes in all. DecodeImageRecord mirrors these offsets.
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

namespace {

// Where a command's fields sit in its operands, read as one little-endian word.
constexpr uint32_t kNoField = 0;
constexpr uint32_t kByte = 0xFF;
constexpr uint32_t kLe16 = 0xFFFF;
constexpr uint32_t kLe32 = 0xFFFFFFFF;

// Starts with no length and no offset; the With helpers then add the fields a code has.
constexpr CodeLayout Form(CommandKind kind, uint8_t operandSize) {
    return {kind, operandSize, 0, 0, 0, kNoField, kNoField, kNoField};
}

// The length is `base` plus the field of `mask` that starts `shift` bits into the operands.
constexpr CodeLayout WithLength(CodeLayout layout, uint32_t base, uint32_t mask, uint8_t shift) {
    layout.lengthBase = base;
    layout.lengthMask = mask;
    layout.lengthShift = shift;
    return layout;
}

// A little-endian offset of 16 or 32 bits at the start of the operands.
constexpr CodeLayout WithOffset(CodeLayout layout, uint32_t mask) {
    layout.offsetLowMask = mask;
    return layout;
}

// A 24-bit offset: bits 16-23 in the first byte, then bits 0-15 little-endian.
constexpr CodeLayout WithOffset24(CodeLayout layout) {
    // Offset 0x123456 is stored as 12 56 34, which reads as the word 0x345612. The low byte gives
    // 0x12, and the 16 bits above it give 0x3456.
    layout.offsetHighMask = kByte;
    layout.offsetLowShift = 8;
    layout.offsetLowMask = kLe16;
    return layout;
}

// The tests run in this order; the first that holds decides. 0x30-0x3F has both of the bits that
// tests 6 and 7 look at, so it has to be taken before them. The short forms carry length - 1 in
// their low six bits, the 12-bit forms the length's top four bits in their low four.
constexpr CodeLayout DescribeCode(uint8_t code) {
    // Code 0x85 carries 5 in its low six bits, so it is DATA of 6 bytes. Code 0x31 gives a high
    // part of 0x100, and an operand byte of 0x2C makes that 300.
    const uint32_t shortLength = (code & 0x3Fu) + 1;
    const uint32_t length12High = (code & 0x0Fu) << 8;
    switch (code) {
        case 0x03:
            return Form(CommandKind::End, 0);
        case 0x04:
            return WithLength(Form(CommandKind::Data, 2), 0, kLe16, 0);
        case 0x05:
            return WithLength(Form(CommandKind::Data, 4), 0, kLe32, 0);
        case 0x07:
            return WithOffset(WithLength(Form(CommandKind::Match, 6), 0, kLe16, 32), kLe32);
        case 0x08:
            return WithOffset(WithLength(Form(CommandKind::Match, 8), 0, kLe32, 32), kLe32);
        default:
            break;
    }
    // Both top bits are tested together first, because a code such as 0xC5 would also pass either
    // of the single-bit tests below.
    if ((code & 0xC0) == 0xC0)
        return WithOffset24(WithLength(Form(CommandKind::Match, 3), shortLength, kNoField, 0));
    if (code & 0x40)
        return WithOffset(WithLength(Form(CommandKind::Match, 2), shortLength, kNoField, 0), kLe16);
    if (code & 0x80)
        return WithLength(Form(CommandKind::Data, 0), shortLength, kNoField, 0);
    if ((code & 0x30) == 0x30)
        return WithLength(Form(CommandKind::Data, 1), length12High, kByte, 0);
    // The three offset bytes come first, so the length byte starts at bit 24; after a 32-bit
    // offset it starts at bit 32.
    if (code & 0x10)
        return WithOffset24(WithLength(Form(CommandKind::Match, 4), length12High, kByte, 24));
    if (code & 0x20)
        return WithOffset(WithLength(Form(CommandKind::Match, 5), length12High, kByte, 32), kLe32);
    // What is left is 0x00-0x02, 0x06 and 0x09-0x0F.
    return Form(CommandKind::Invalid, 0);
}

constexpr std::array<CodeLayout, 256> DescribeEveryCode() {
    std::array<CodeLayout, 256> layouts{};
    for (int code = 0; code < 256; code++)
        layouts[code] = DescribeCode(static_cast<uint8_t>(code));
    return layouts;
}

constexpr std::array<CodeLayout, 256> kLayouts = DescribeEveryCode();

// A 24-bit offset, as the MATCH forms of 3 and 4 operand bytes store it.
void PutOffset24(uint8_t* out, uint32_t offset) {
    out[0] = static_cast<uint8_t>(offset >> 16);
    PutLe16(out + 1, offset);
}

}  // namespace

const CodeLayout* const CodeLayouts = kLayouts.data();

Command DecodeCommand(uint8_t code, const uint8_t* operands) {
    // Going from the last operand to the first puts the first byte in the lowest bits, where the
    // layouts' shifts expect it: 34 12 becomes 0x1234. The longest form has 8 operand bytes, which
    // just fill the word. A code without operands leaves it 0.
    uint64_t word = 0;
    for (int i = CodeLayouts[code].operandSize - 1; i >= 0; i--)
        word = word << 8 | operands[i];
    return DecodeOperandWord(code, word);
}

// Picks the shortest form that holds the length, which must be at least 1 because the one-byte
// form stores length - 1.
EncodedCommand EncodeDataHeader(uint32_t length) {
    EncodedCommand c{};
    if (length <= 64) {
        c.bytes[0] = static_cast<uint8_t>(0x80 | (length - 1));
        c.size = 1;
    } else if (length <= 4095) {
        // The shift binds tighter than the OR. A length of 300 gives 0x31 0x2C, and the limit of
        // 4095 keeps the high part within four bits.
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
    // A short length with an offset above 0xFFFFFF has no short form and falls through to the
    // 12-bit ones. Length 10 at offset 0x1000000 becomes 20 00 00 00 01 0A. As with data, the
    // length must be at least 1.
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
        // From 4096 bytes on, the offset takes four bytes however small it is, as these codes have
        // no form with a narrower one.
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

}  // namespace delta
