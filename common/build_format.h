// The build file, byte for byte: the only contract between deltagen and deltaply.
//
//   header (37 bytes, never compressed)
//   commands: image record (21 bytes), stored name + NUL, DATA/MATCH commands, END
//
// The commands are stored as they are, or as one zlib stream when the header's uncompressed
// length is not 0. Integers are little-endian and unaligned, except the 24-bit MATCH offsets,
// which are stored as bits 16-23 in one byte followed by bits 0-15 little-endian.
#pragma once

#include <cstdint>
#include <cstring>

namespace delta {

constexpr uint32_t kHeaderSize = 37;
constexpr uint32_t kImageRecordSize = 21;
constexpr uint32_t kMakerVersion = 96280;  // shown as "96.280"
constexpr uint16_t kFormatLevel = 2;
constexpr char kBuildFileMagic[14] = "QZ$-BuildFile";  // 13 letters and the NUL

constexpr uint8_t kImageRecordCode = 0x02;
constexpr uint8_t kEndCode = 0x03;

// The longest DATA header and the longest command of any kind.
constexpr uint32_t kMaxDataHeaderSize = 5;
constexpr uint32_t kMaxCommandSize = 9;

struct BuildFileHeader {
    uint8_t completeFlag;  // 0 while the maker is still writing; any other value: complete
    uint8_t magic[14];
    uint32_t makerVersion;
    uint16_t level;
    uint32_t uncompressedLength;  // 0: commands stored as they are
};

struct ImageRecord {
    uint8_t code;  // 2; never checked by the reader
    uint32_t beforeLength;
    uint32_t beforeCrc;
    uint32_t afterLength;
    uint32_t afterCrc;
    uint16_t afterDate;  // packed FAT date of NEW, 0 when unknown
    uint16_t afterTime;  // packed FAT time of NEW, 0 when unknown
};

// The header the maker writes: its magic, version and level, reserved bytes zero.
BuildFileHeader MakeHeader(uint8_t completeFlag, uint32_t uncompressedLength,
                           uint16_t level = kFormatLevel);
void EncodeHeader(const BuildFileHeader& header, uint8_t out[kHeaderSize]);
void DecodeHeader(const uint8_t in[kHeaderSize], BuildFileHeader* header);
// Bytes 1 to 14 hold the 13 letters of the magic and a NUL.
bool HasBuildFileMagic(const BuildFileHeader& header);

void EncodeImageRecord(const ImageRecord& record, uint8_t out[kImageRecordSize]);
void DecodeImageRecord(const uint8_t in[kImageRecordSize], ImageRecord* record);

enum class CommandKind : uint8_t { End, Data, Match, Invalid };

// What a code byte announces: the kind of command and how many operand bytes follow it.
struct CommandForm {
    CommandKind kind;
    uint8_t operandSize;
};

struct Command {
    CommandKind kind;
    uint32_t length;  // bytes the command appends to the output
    uint32_t offset;  // MATCH only: where in OLD the bytes come from
};

// How a code byte's command is read. The operands are taken as one little-endian word, and each
// field is a masked slice of it, so that reading a command is the same few steps for every code
// and costs no guess about which form comes next.
struct CodeLayout {
    CommandKind kind;
    uint8_t operandSize;
    uint8_t lengthShift;     // where the length's field starts, in bits
    uint8_t offsetLowShift;  // where the offset's low field starts, in bits
    uint32_t lengthBase;     // what the code byte itself gives of the length
    uint32_t lengthMask;
    uint32_t offsetLowMask;
    uint32_t
        offsetHighMask;  // of the first byte, which holds the offset's bits 16-23 (24-bit form)
};

// One layout per code byte.
extern const CodeLayout* const CodeLayouts;

inline CommandForm ClassifyCode(uint8_t code) {
    return {CodeLayouts[code].kind, CodeLayouts[code].operandSize};
}

// Decodes a command from its operands read as a little-endian word; bytes of the word past the
// operands are never looked at.
inline Command DecodeOperandWord(uint8_t code, uint64_t word) {
    const CodeLayout& layout = CodeLayouts[code];
    const uint32_t length =
        layout.lengthBase + static_cast<uint32_t>(word >> layout.lengthShift & layout.lengthMask);
    const uint32_t offset =
        static_cast<uint32_t>((word & layout.offsetHighMask) << 16 |
                              (word >> layout.offsetLowShift & layout.offsetLowMask));
    return {layout.kind, length, offset};
}

// Decodes the operands of a code byte whose form ClassifyCode gave (DATA bytes not included).
Command DecodeCommand(uint8_t code, const uint8_t* operands);

// Decodes the command at `code`, which has `available` bytes of stream from its code byte on, its
// operands among them. Most commands have a whole word of stream after their code byte, which is
// then read in one go.
inline Command DecodeCommandAt(const uint8_t* code, uint64_t available) {
    if (available <= sizeof(uint64_t))
        return DecodeCommand(*code, code + 1);
    uint64_t word;
    memcpy(&word, code + 1, sizeof word);
    return DecodeOperandWord(*code, word);
}

// A command's code and operand bytes, as the maker writes them.
struct EncodedCommand {
    uint8_t bytes[kMaxCommandSize];
    uint8_t size;
};

// The shortest DATA header that holds `length` (at least 1); the data bytes follow it.
EncodedCommand EncodeDataHeader(uint32_t length);
// The shortest MATCH form that holds `offset` and `length` (at least 7).
EncodedCommand EncodeMatch(uint32_t offset, uint32_t length);

// Little-endian helpers for the format's unaligned integers.
inline void PutLe16(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutLe32(uint8_t* out, uint32_t value) {
    PutLe16(out, value);
    PutLe16(out + 2, value >> 16);
}
inline uint32_t GetLe16(const uint8_t* in) {
    return in[0] | static_cast<uint32_t>(in[1]) << 8;
}
inline uint32_t GetLe32(const uint8_t* in) {
    return GetLe16(in) | GetLe16(in + 2) << 16;
}

}  // namespace delta
