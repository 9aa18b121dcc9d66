// A second reader of level-3 build files, written from docs/format.md alone and sharing no code
// with the library, so that a mistake in the library's reader is not hidden by the same mistake
// in the tests' expectations. It reads the whole file into memory and checks each rule where the
// page states it, in the page's order; it is slow and plain on purpose.
//
// Beside it, a writer that assembles level-3 files from given pieces, so that tests can make any
// file the format allows and then damage it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace simple_level3 {

// The statuses docs/format.md and the README give for each refusal.
constexpr uint32_t kOk = 0;
constexpr uint32_t kTruncated = 10062;
constexpr uint32_t kNotABuildFile = 10176;
constexpr uint32_t kIncomplete = 10181;
constexpr uint32_t kOtherLevel = 10190;
constexpr uint32_t kUnknownLayout = 10218;
constexpr uint32_t kDamagedSection = 10220;
constexpr uint32_t kSectionOverrun = 10224;
constexpr uint32_t kMalformedCommand = 10226;
constexpr uint32_t kUnusedSectionBytes = 10228;
constexpr uint32_t kOldMatchesNeither = 10277;
constexpr uint32_t kUnknownCode = 10537;
constexpr uint32_t kCopyOutsideOld = 10544;
constexpr uint32_t kResultInvalid = 10613;

// The sections in the order of the table.
enum SectionIndex { kCommands = 0, kDifferences = 1, kLiterals = 2 };

// The header's fixed bytes, and the sizes of what follows it.
constexpr size_t kHeaderLength = 37;
constexpr size_t kImageRecordLength = 21;
constexpr size_t kNameAt = kHeaderLength + kImageRecordLength;
constexpr size_t kTableEntryLength = 18;
constexpr size_t kTableLength = 3 * kTableEntryLength;
constexpr uint32_t kMakerVersion = 96280;

// The image record's values.
struct Images {
    uint32_t beforeLength = 0;
    uint32_t beforeCrc = 0;
    uint32_t afterLength = 0;
    uint32_t afterCrc = 0;
    uint16_t date = 0;
    uint16_t time = 0;
};

// One section table entry as the file holds it.
struct TableEntry {
    uint8_t method = 0;
    uint8_t property = 0;
    uint64_t plainLength = 0;
    uint64_t storedLength = 0;
};

// One command as the commands section holds it, with the place in OLD it resolved to.
struct Command {
    uint8_t code = 0;
    uint64_t length = 0;
    uint64_t operand = 0;  // the stored O, or the stored zigzag form of D
    uint64_t end = 0;      // E when the command was read
    uint64_t from = 0;     // P, for copies and adds
};

struct Outcome {
    uint32_t status = kOk;
    bool alreadyUpToDate = false;
    std::vector<uint8_t> newBytes;  // on success: NEW, or OLD when it already is the AFTER image
    // As far as they were read: the table, each section once uncompressed, and the commands
    // replayed (END not among them).
    bool tableRead = false;
    std::array<TableEntry, 3> table{};
    std::array<std::vector<uint8_t>, 3> sections;
    std::vector<Command> commands;
};

// Applies `build` to `old` with every check a reader of level 3 makes.
Outcome ReadLevel3Simply(const std::vector<uint8_t>& build, const std::vector<uint8_t>& old);

// The checks that need no OLD, as a listing makes them: the BEFORE length stands for OLD's, and
// the AFTER CRC-32 is not checked.
Outcome CheckLevel3Simply(const std::vector<uint8_t>& build);

// A section's plain bytes and how to store them: 0 as they are, 1 as one raw LZMA2 stream.
struct SectionPart {
    std::vector<uint8_t> plain;
    uint8_t method = 0;
};

struct WrittenFile {
    std::vector<uint8_t> bytes;
    size_t tableAt = 0;                 // where the section table starts
    std::array<size_t, 3> sectionAt{};  // where each section's stored bytes start
    std::array<size_t, 3> storedLength{};
};

// A complete level-3 file. Each method-1 section is compressed with preset 6 and carries the
// smallest property whose dictionary holds it, at most 64 MiB's.
WrittenFile WriteLevel3Simply(const Images& images, const std::string& name,
                              const std::array<SectionPart, 3>& sections);

// The image values of a file that turns `old` into `fresh`, date and time unknown.
Images ImagesOf(const std::vector<uint8_t>& old, const std::vector<uint8_t>& fresh);

// zlib's CRC-32 of `bytes`.
uint32_t Crc32(const std::vector<uint8_t>& bytes);

// One raw LZMA2 stream of `plain`, as a method-1 section stores it.
std::vector<uint8_t> Lzma2Stream(const std::vector<uint8_t>& plain);

// The dictionary a property byte stands for, and the smallest property (at most 64 MiB's) whose
// dictionary holds `length` bytes.
uint64_t DictionaryOf(uint8_t property);
uint8_t PropertyFor(uint64_t length);

// Numbers of the commands section: LEB128, in its shortest form or padded to `bytes` bytes (at
// most 10), and the zigzag form of a distance.
void AppendNumber(std::vector<uint8_t>* to, uint64_t value);
void AppendPaddedNumber(std::vector<uint8_t>* to, uint64_t value, int bytes);
uint64_t Zigzag(int64_t distance);
size_t NumberLength(uint64_t value);

// Little-endian stores, for tests that patch a written file.
void PutLittleEndian(std::vector<uint8_t>* to, size_t at, uint64_t value, int bytes);

}  // namespace simple_level3
