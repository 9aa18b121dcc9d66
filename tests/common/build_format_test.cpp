/*
 * Pins the byte layout of the build format and the agreement of its encoders and decoders. Fixed
 * tables hold the encoders to exact bytes at the lengths and offsets where one form gives way to
 * the next. Round trips then feed encoder output to the decoders, and ClassifyCode must report
 * operand sizes that match both. The last test does the same for the file header and the image
 * record. The tests share no state and can run in any order.
 */
#include "common/build_format.h"

#include <gtest/gtest.h>

#include <vector>

using namespace delta;

using ByteList = std::vector<uint8_t>;

namespace {

// Cuts the array down to the size the encoder reported, so a wrong size fails the comparison just
// as a wrong byte does.
ByteList Bytes(const EncodedCommand& c) {
    return ByteList(c.bytes, c.bytes + c.size);
}

}  // namespace

TEST(BuildFormat, DataHeadersAtTheBorders) {
    struct Case {
        uint32_t length;
        ByteList header;
    };
    // Up to 64 the code byte alone holds length - 1, so 64 gives 0x80 + 63 = 0xBF. Up to 4095 the
    // low nibble of 0x3n is the top of the length: 1000 is 0x3E8, hence 0x33, 0xE8. Longer lengths
    // follow 0x04 or 0x05 in two or four bytes, low byte first.
    for (const Case& c :
         {Case{1, {0x80}}, Case{3, {0x82}}, Case{64, {0xBF}}, Case{65, {0x30, 0x41}},
          Case{1000, {0x33, 0xE8}}, Case{4095, {0x3F, 0xFF}}, Case{4096, {0x04, 0x00, 0x10}},
          Case{65535, {0x04, 0xFF, 0xFF}}, Case{65536, {0x05, 0x00, 0x00, 0x01, 0x00}},
          Case{70000, {0x05, 0x70, 0x11, 0x01, 0x00}}}) {
        EXPECT_EQ(Bytes(EncodeDataHeader(c.length)), c.header) << c.length;
    }
}

TEST(BuildFormat, MatchFormsAtTheBorders) {
    struct Case {
        uint32_t offset, length;
        ByteList bytes;
    };
    // The offset picks the form as much as the length does: length 7 fits the code byte 0x46 at
    // offset 0, but offset 0x1000000 needs four bytes and so the 0x20 form. A three-byte offset is
    // stored with its top byte first and the other two low byte first, so 0x123456 becomes 12 56
    // 34, while four-byte offsets are low byte first throughout.
    const Case cases[] = {
        {0, 7, {0x46, 0x00, 0x00}},
        {0x1234, 10, {0x49, 0x34, 0x12}},
        {0xFFFF, 64, {0x7F, 0xFF, 0xFF}},
        {0x10000, 64, {0xFF, 0x01, 0x00, 0x00}},
        {0x123456, 64, {0xFF, 0x12, 0x56, 0x34}},
        {1193046, 10, {0xC9, 0x12, 0x56, 0x34}},
        {0, 65, {0x10, 0x00, 0x00, 0x00, 0x41}},
        {1193046, 300, {0x11, 0x12, 0x56, 0x34, 0x2C}},
        {0xFFFFFF, 4095, {0x1F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x1000000, 7, {0x20, 0x00, 0x00, 0x00, 0x01, 0x07}},
        {19088743, 300, {0x21, 0x67, 0x45, 0x23, 0x01, 0x2C}},
        {5, 4096, {0x07, 0x05, 0x00, 0x00, 0x00, 0x00, 0x10}},
        {0, 5000, {0x07, 0x00, 0x00, 0x00, 0x00, 0x88, 0x13}},
        {0, 65536, {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(EncodeMatch(c.offset, c.length)), c.bytes) << c.offset << "/" << c.length;
    }
}

// Every code byte is classified, and whatever the maker encodes decodes to the same command.
TEST(BuildFormat, ClassifiesEveryCodeByte) {
    int invalid = 0;
    for (int code = 0; code < 256; code++) {
        const CommandForm form = ClassifyCode(static_cast<uint8_t>(code));
        if (form.kind == CommandKind::Invalid)
            invalid++;
    }
    // The total covers the whole table, so a code that turns invalid or valid by mistake shows up
    // even if the samples below miss it.
    EXPECT_EQ(invalid, 11);  // 0x00, 0x01, 0x02, 0x06 and 0x09-0x0F
    for (int code : {0x00, 0x01, 0x02, 0x06, 0x09, 0x0F}) {
        EXPECT_EQ(ClassifyCode(static_cast<uint8_t>(code)).kind, CommandKind::Invalid) << code;
    }
    struct Case {
        uint8_t code;
        CommandKind kind;
        uint8_t operands;
    };
    // Operand sizes leave out the code byte: 0x07 has a four-byte offset and a two-byte length,
    // which makes 6.
    for (const Case& c : {Case{0x03, CommandKind::End, 0}, Case{0x04, CommandKind::Data, 2},
                          Case{0x05, CommandKind::Data, 4}, Case{0x07, CommandKind::Match, 6},
                          Case{0x08, CommandKind::Match, 8}, Case{0x10, CommandKind::Match, 4},
                          Case{0x2F, CommandKind::Match, 5}, Case{0x30, CommandKind::Data, 1},
                          Case{0x3F, CommandKind::Data, 1}, Case{0x40, CommandKind::Match, 2},
                          Case{0x80, CommandKind::Data, 0}, Case{0xBF, CommandKind::Data, 0},
                          Case{0xC0, CommandKind::Match, 3}, Case{0xFF, CommandKind::Match, 3}}) {
        const CommandForm form = ClassifyCode(c.code);
        EXPECT_EQ(form.kind, c.kind) << int(c.code);
        EXPECT_EQ(form.operandSize, c.operands) << int(c.code);
    }
}

TEST(BuildFormat, EncodedCommandsDecodeToThemselves) {
    for (uint32_t length : {1u, 64u, 65u, 4095u, 4096u, 65535u, 65536u, 0xFFFFFFFFu}) {
        const EncodedCommand data = EncodeDataHeader(length);
        const Command decoded = DecodeCommand(data.bytes[0], data.bytes + 1);
        EXPECT_EQ(decoded.kind, CommandKind::Data);
        EXPECT_EQ(decoded.length, length);
        // A reader steps over a command by this size, so it must equal what the encoder wrote,
        // with 1 added for the code byte.
        EXPECT_EQ(ClassifyCode(data.bytes[0]).operandSize + 1u, data.size);
    }
    // Crossing the offset borders with the length borders also reaches pairs the table above
    // lacks, such as a four-byte offset with length 64.
    for (uint32_t offset : {0u, 0xFFFFu, 0x10000u, 0xFFFFFFu, 0x1000000u, 0xFFFFFFFFu}) {
        for (uint32_t length : {7u, 64u, 65u, 4095u, 4096u, 65535u, 65536u, 0xFFFFFFFFu}) {
            const EncodedCommand match = EncodeMatch(offset, length);
            const Command decoded = DecodeCommand(match.bytes[0], match.bytes + 1);
            EXPECT_EQ(decoded.kind, CommandKind::Match);
            EXPECT_EQ(decoded.offset, offset);
            EXPECT_EQ(decoded.length, length);
            EXPECT_EQ(ClassifyCode(match.bytes[0]).operandSize + 1u, match.size);
        }
    }
}

TEST(BuildFormat, LongerFormsAndZeroLengthsDecode) {
    // The decoder has to accept a form wider than the values need, not just the one the encoder
    // would pick.
    const uint8_t match8[] = {0x05, 0, 0, 0, 5, 0, 0, 0};  // small offset in the 0x08 form
    EXPECT_EQ(DecodeCommand(0x08, match8).offset, 5u);
    EXPECT_EQ(DecodeCommand(0x08, match8).length, 5u);
    const uint8_t zero[] = {0, 0, 0, 0};
    // The 0x30 form stores the length itself, so zero can be written in it; the one-byte form
    // stores length - 1 and starts at 1.
    EXPECT_EQ(DecodeCommand(0x30, zero).length, 0u);
    EXPECT_EQ(DecodeCommand(0x04, zero).length, 0u);
    EXPECT_EQ(DecodeCommand(0x05, zero).length, 0u);
}

// The reader takes a whole word after each code byte; whatever follows the operands in it (the
// next command, DATA bytes) must not change the command.
TEST(BuildFormat, BytesPastTheOperandsDoNotCount) {
    // A fixed, nonzero seed repeats the same words on every run; from zero the shifts and XORs
    // below would yield zero for ever.
    uint64_t word = 0x9E3779B97F4A7C15u;
    for (int code = 0; code < 256; code++) {
        const uint8_t c = static_cast<uint8_t>(code);
        const int size = ClassifyCode(c).operandSize;
        for (int round = 0; round < 20; round++) {
            word ^= word << 13;
            word ^= word >> 7;
            word ^= word << 17;
            uint8_t operands[8];
            // Byte 0 is the word's lowest byte, so the array and the word present the same
            // operands to the two decoders.
            for (int i = 0; i < 8; i++)
                operands[i] = static_cast<uint8_t>(word >> (8 * i));
            const Command alone = DecodeCommand(c, operands);
            const Command inWord = DecodeOperandWord(c, word);
            EXPECT_EQ(inWord.kind, alone.kind) << code;
            EXPECT_EQ(inWord.length, alone.length) << code;
            EXPECT_EQ(inWord.offset, alone.offset) << code << " with " << size << " operands";
        }
    }
    // Code 0x15 gives the length's top nibble, 5, and the last byte the rest, 0xAB. Code 0xC9
    // holds its length itself, 0xC9 - 0xC0 + 1 = 10, so there 0xAB lies past the operands and must
    // be ignored.
    const uint8_t match24[] = {0x12, 0x34, 0x56, 0xAB};  // offset 0x125634, length 0x5AB
    EXPECT_EQ(DecodeCommand(0x15, match24).offset, 0x125634u);
    EXPECT_EQ(DecodeCommand(0x15, match24).length, 0x5ABu);
    EXPECT_EQ(DecodeCommand(0xC9, match24).offset, 0x125634u);
    EXPECT_EQ(DecodeCommand(0xC9, match24).length, 10u);
}

TEST(BuildFormat, HeaderAndImageRecordRoundTrip) {
    uint8_t bytes[kHeaderSize];
    EncodeHeader(MakeHeader(1, 1234), bytes);
    // The final two bytes are 1234, or 0x04D2, low byte first from byte 21.
    const uint8_t expectedStart[] = {0x01, 'Q',  'Z', '$', '-', 'B',  'u', 'i',
                                     'l',  'd',  'F', 'i', 'l', 'e',  0,   0x18,
                                     0x78, 0x01, 0,   2,   0,   0xD2, 0x04};
    EXPECT_EQ(ByteList(bytes, bytes + sizeof expectedStart),
              ByteList(expectedStart, expectedStart + sizeof expectedStart));
    EXPECT_EQ(ByteList(bytes + 25, bytes + 37), ByteList(12, 0));
    BuildFileHeader header;
    DecodeHeader(bytes, &header);
    EXPECT_TRUE(HasBuildFileMagic(header));
    EXPECT_EQ(header.makerVersion, kMakerVersion);
    EXPECT_EQ(header.uncompressedLength, 1234u);
    // Changing the terminator alone must break the match, so the check may not stop at the last
    // letter.
    bytes[14] = 'x';  // the magic's NUL
    DecodeHeader(bytes, &header);
    EXPECT_FALSE(HasBuildFileMagic(header));

    const ImageRecord record = {2, 100, 0xAABBCCDD, 200, 0x11223344, 0x5A21, 0x6B42};
    uint8_t encoded[kImageRecordSize];
    EncodeImageRecord(record, encoded);
    EXPECT_EQ(ByteList(encoded, encoded + 5), (ByteList{2, 100, 0, 0, 0}));
    // One byte and four 32-bit values come first, 1 + 4 * 4 = 17, so the two 16-bit fields start
    // here.
    EXPECT_EQ(ByteList(encoded + 17, encoded + 21), (ByteList{0x21, 0x5A, 0x42, 0x6B}));
    ImageRecord decoded;
    DecodeImageRecord(encoded, &decoded);
    EXPECT_EQ(decoded.afterCrc, record.afterCrc);
    EXPECT_EQ(decoded.beforeCrc, record.beforeCrc);
    EXPECT_EQ(decoded.afterLength, record.afterLength);
    EXPECT_EQ(decoded.afterTime, record.afterTime);
}
