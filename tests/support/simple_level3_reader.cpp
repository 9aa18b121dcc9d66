// The tests' own reader and writer of level-3 build files: see simple_level3_reader.h. Every step
// follows a line of docs/format.md ("Format level 3: sections"), in the order that page gives.
#include "support/simple_level3_reader.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace simple_level3 {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kMagic[14] = {'Q', 'Z', '$', '-', 'B', 'u', 'i', 'l', 'd', 'F', 'i', 'l', 'e', 0};

uint64_t LittleEndian(const Bytes& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; i++)
        value |= static_cast<uint64_t>(bytes[at + i]) << (8 * i);
    return value;
}

// The largest plain length each section may have for an AFTER length of `after`.
uint64_t PlainLengthBound(int section, uint8_t method, uint64_t after) {
    if (section == kCommands)
        return 21 * after + 1;
    // Differences as runs: a number of at most 10 bytes and a byte for each difference byte, and a
    // last number.
    if ((method & 2) != 0)
        return 11 * after + 10;
    return after;
}

// Uncompresses one method-1 section. The stream must end (with LZMA2's end marker) exactly at the
// end of the stored bytes and give exactly `plainLength` bytes: the output buffer has one byte to
// spare so that a stream giving more shows as such instead of as a full buffer.
bool UncompressLzma2(const uint8_t* stored, size_t storedLength, uint64_t plainLength,
                     Bytes* plain) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6))
        return false;
    // Any dictionary at least as large as the section will do, and liblzma wants 4 KiB at least.
    options.dict_size = static_cast<uint32_t>(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(plainLength, UINT32_MAX)));
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    plain->assign(plainLength + 1, 0);
    size_t inAt = 0;
    size_t outAt = 0;
    const lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, stored, &inAt, storedLength,
                                                plain->data(), &outAt, plain->size());
    if (ret != LZMA_OK || inAt != storedLength || outAt != plainLength)
        return false;
    plain->resize(plainLength);
    return true;
}

// Reads one LEB128 number from `bytes` at `*at`.
uint32_t ReadNumber(const Bytes& bytes, size_t* at, uint64_t* value);

// The difference bytes, one at a time: straight from the section, or from its runs (a number of
// zeros, then one byte; a last number may have no byte after it). A run is read only when a byte
// is wanted and the run before has none left.
struct Differences {
    const Bytes* section = nullptr;
    bool runs = false;
    size_t at = 0;
    uint64_t zeros = 0;
    bool byteDue = false;

    uint32_t Next(uint8_t* byte) {
        if (!runs) {
            if (at == section->size())
                return kSectionOverrun;
            *byte = (*section)[at++];
            return kOk;
        }
        for (;;) {
            if (zeros != 0) {
                zeros--;
                *byte = 0;
                return kOk;
            }
            if (byteDue) {
                *byte = (*section)[at++];
                byteDue = false;
                return kOk;
            }
            if (at == section->size())
                return kSectionOverrun;
            if (const uint32_t status = ReadNumber(*section, &at, &zeros))
                return status;
            byteDue = at < section->size();
        }
    }
    bool UsedUp() const { return at == section->size() && zeros == 0 && !byteDue; }
};

uint32_t ReadNumber(const Bytes& bytes, size_t* at, uint64_t* value) {
    uint64_t number = 0;
    for (int i = 0;; i++) {
        if (*at == bytes.size())
            return kSectionOverrun;
        const uint8_t byte = bytes[(*at)++];
        if (i == 9) {
            // The tenth byte is the last one and carries only bit 63: anything above 1 is
            // either an eleventh byte to come or a value of 2^64 or more.
            if (byte > 1)
                return kMalformedCommand;
            *value = number | static_cast<uint64_t>(byte) << 63;
            return kOk;
        }
        number |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) {
            *value = number;
            return kOk;
        }
    }
}

// The whole reader; without `old`, the checks a listing makes.
Outcome Read(const Bytes& build, const Bytes* old) {
    Outcome outcome;
    auto refuse = [&outcome](uint32_t status) {
        outcome.status = status;
        outcome.newBytes.clear();
        return outcome;
    };

    // The header, as at level 2: its length, the magic, the complete flag, the level.
    if (build.size() < kHeaderLength)
        return refuse(kTruncated);
    if (std::memcmp(build.data() + 1, kMagic, sizeof kMagic) != 0)
        return refuse(kNotABuildFile);
    if (build[0] == 0)
        return refuse(kIncomplete);
    if (LittleEndian(build, 19, 2) != 3)
        return refuse(kOtherLevel);

    // 1 and 2: a layout this reader does not know comes before a file that is cut short, as far
    // as what is there shows either.
    for (size_t i = 21; i < kHeaderLength; i++) {
        if (build[i] != 0)
            return refuse(kUnknownLayout);
    }
    if (build.size() < kNameAt)
        return refuse(kTruncated);
    // The record's code byte (2) is not checked: the page lists no refusal for another one, at
    // level 3 or at level 2.
    Images images;
    images.beforeLength = static_cast<uint32_t>(LittleEndian(build, 38, 4));
    images.beforeCrc = static_cast<uint32_t>(LittleEndian(build, 42, 4));
    images.afterLength = static_cast<uint32_t>(LittleEndian(build, 46, 4));
    images.afterCrc = static_cast<uint32_t>(LittleEndian(build, 50, 4));

    size_t nameEnd = kNameAt;
    while (nameEnd < build.size() && build[nameEnd] != 0)
        nameEnd++;
    if (nameEnd == build.size())
        return refuse(kTruncated);
    const size_t tableAt = nameEnd + 1;
    if (build.size() - tableAt < kTableLength)
        return refuse(kTruncated);

    for (int i = 0; i < 3; i++) {
        const size_t at = tableAt + i * kTableEntryLength;
        TableEntry& entry = outcome.table[i];
        entry.method = build[at];
        entry.property = build[at + 1];
        entry.plainLength = LittleEndian(build, at + 2, 8);
        entry.storedLength = LittleEndian(build, at + 10, 8);
    }
    outcome.tableRead = true;
    for (int i = 0; i < 3; i++) {
        const TableEntry& entry = outcome.table[i];
        // Bit 0: LZMA2; bit 1, for the differences only: coded as runs.
        if (entry.method > 3 || ((entry.method & 2) != 0 && i != kDifferences) ||
            entry.property > 40)
            return refuse(kUnknownLayout);
        if ((entry.method & 1) == 0 &&
            (entry.property != 0 || entry.plainLength != entry.storedLength))
            return refuse(kUnknownLayout);
    }
    // Where each section starts, and where the last one ends; unsigned __int128 so that no sum
    // of stored lengths wraps.
    std::array<unsigned __int128, 3> sectionAt{};
    unsigned __int128 end = tableAt + kTableLength;
    for (int i = 0; i < 3; i++) {
        sectionAt[i] = end;
        end += outcome.table[i].storedLength;
    }
    if (end < build.size())
        return refuse(kUnknownLayout);
    if (end > build.size())
        return refuse(kTruncated);

    // 3: every section uncompressed and checked, before OLD is looked at.
    for (int i = 0; i < 3; i++) {
        const TableEntry& entry = outcome.table[i];
        if (entry.plainLength > PlainLengthBound(i, entry.method, images.afterLength))
            return refuse(kDamagedSection);
        const uint8_t* stored = build.data() + static_cast<size_t>(sectionAt[i]);
        const size_t storedLength = static_cast<size_t>(entry.storedLength);
        if ((entry.method & 1) == 0) {
            outcome.sections[i].assign(stored, stored + storedLength);
        } else if (!UncompressLzma2(stored, storedLength, entry.plainLength,
                                    &outcome.sections[i])) {
            return refuse(kDamagedSection);
        }
    }

    // 4: OLD against BEFORE, then against AFTER.
    if (old != nullptr) {
        const bool isBefore = old->size() == images.beforeLength && Crc32(*old) == images.beforeCrc;
        if (!isBefore) {
            if (old->size() == images.afterLength && Crc32(*old) == images.afterCrc) {
                outcome.alreadyUpToDate = true;
                outcome.newBytes = *old;
                return outcome;
            }
            return refuse(kOldMatchesNeither);
        }
    }
    const uint64_t oldLength = old != nullptr ? old->size() : images.beforeLength;

    // 5: the commands, in the order met.
    const Bytes& commands = outcome.sections[kCommands];
    Differences differences;
    differences.section = &outcome.sections[kDifferences];
    differences.runs = (outcome.table[kDifferences].method & 2) != 0;
    const Bytes& literals = outcome.sections[kLiterals];
    size_t commandAt = 0;
    size_t literalAt = 0;
    uint64_t written = 0;
    uint64_t copyEnd = 0;  // E
    Bytes& out = outcome.newBytes;
    for (;;) {
        if (commandAt == commands.size())
            return refuse(kSectionOverrun);
        Command command;
        command.code = commands[commandAt++];
        if (command.code == 0x00)
            break;
        if (command.code > 0x05)
            return refuse(kUnknownCode);
        // Every operand is read before any of them is judged, in the doc's order.
        if (const uint32_t status = ReadNumber(commands, &commandAt, &command.length))
            return refuse(status);
        const bool copies = command.code != 0x01;
        if (copies) {
            if (const uint32_t status = ReadNumber(commands, &commandAt, &command.operand))
                return refuse(status);
        }
        if (command.length == 0 || command.length > UINT32_MAX)
            return refuse(kMalformedCommand);
        const uint64_t length = command.length;

        if (!copies) {
            if (written + length > images.afterLength)
                return refuse(kResultInvalid);
            if (literals.size() - literalAt < length)
                return refuse(kSectionOverrun);
            if (old != nullptr)
                out.insert(out.end(), literals.begin() + literalAt,
                           literals.begin() + literalAt + length);
            literalAt += length;
            written += length;
            outcome.commands.push_back(command);
            continue;
        }

        const bool relative = command.code == 0x02 || command.code == 0x04;
        const bool adds = command.code == 0x04 || command.code == 0x05;
        __int128 from = command.operand;
        if (relative) {
            const __int128 z = command.operand;
            const __int128 distance = z % 2 == 0 ? z / 2 : -(z + 1) / 2;
            from = static_cast<__int128>(copyEnd) + distance;
        }
        if (from < 0 || from + length > oldLength)
            return refuse(kCopyOutsideOld);
        if (written + length > images.afterLength)
            return refuse(kResultInvalid);
        // An ADD's difference bytes, all of them, before any is used.
        Bytes added(adds ? length : 0);
        for (uint8_t& difference : added) {
            if (const uint32_t status = differences.Next(&difference))
                return refuse(status);
        }
        const size_t p = static_cast<size_t>(from);
        if (old != nullptr) {
            for (uint64_t i = 0; i < length; i++)
                out.push_back(static_cast<uint8_t>((*old)[p + i] + (adds ? added[i] : 0)));
        }
        written += length;
        command.end = copyEnd;
        command.from = p;
        copyEnd = p + length;
        outcome.commands.push_back(command);
    }
    if (commandAt != commands.size() || !differences.UsedUp() || literalAt != literals.size())
        return refuse(kUnusedSectionBytes);

    // 6: the result's length and, with OLD, its CRC-32.
    if (written != images.afterLength)
        return refuse(kResultInvalid);
    if (old != nullptr && Crc32(out) != images.afterCrc)
        return refuse(kResultInvalid);
    return outcome;
}

}  // namespace

Outcome ReadLevel3Simply(const std::vector<uint8_t>& build, const std::vector<uint8_t>& old) {
    return Read(build, &old);
}

Outcome CheckLevel3Simply(const std::vector<uint8_t>& build) {
    return Read(build, nullptr);
}

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
    uLong crc = crc32(0, nullptr, 0);
    // zlib takes at most 4 GiB - 1 bytes at a time.
    for (size_t at = 0; at < bytes.size();) {
        const size_t part = std::min<size_t>(bytes.size() - at, 1u << 30);
        crc = crc32(crc, bytes.data() + at, static_cast<uInt>(part));
        at += part;
    }
    return static_cast<uint32_t>(crc);
}

Images ImagesOf(const std::vector<uint8_t>& old, const std::vector<uint8_t>& fresh) {
    Images images;
    images.beforeLength = static_cast<uint32_t>(old.size());
    images.beforeCrc = Crc32(old);
    images.afterLength = static_cast<uint32_t>(fresh.size());
    images.afterCrc = Crc32(fresh);
    return images;
}

uint64_t DictionaryOf(uint8_t property) {
    if (property >= 40)
        return 0xFFFFFFFFu;
    return static_cast<uint64_t>(2 | (property & 1)) << (property / 2 + 11);
}

uint8_t PropertyFor(uint64_t length) {
    constexpr uint8_t kLargest = 28;  // 64 MiB
    uint8_t property = 0;
    while (property < kLargest && DictionaryOf(property) < length)
        property++;
    return property;
}

std::vector<uint8_t> Lzma2Stream(const std::vector<uint8_t>& plain) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6))
        throw std::runtime_error("no LZMA2 preset 6");
    options.dict_size = static_cast<uint32_t>(DictionaryOf(PropertyFor(plain.size())));
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Bytes that do not compress are stored in chunks of 64 KiB with 3 bytes of header each.
    std::vector<uint8_t> stored(plain.size() + plain.size() / 1024 + 64);
    size_t length = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), stored.data(), &length,
                               stored.size()) != LZMA_OK)
        throw std::runtime_error("LZMA2 compression failed");
    stored.resize(length);
    return stored;
}

void AppendNumber(std::vector<uint8_t>* to, uint64_t value) {
    while (value >= 0x80) {
        to->push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    to->push_back(static_cast<uint8_t>(value));
}

void AppendPaddedNumber(std::vector<uint8_t>* to, uint64_t value, int bytes) {
    if (bytes < static_cast<int>(NumberLength(value)) || bytes > 10)
        throw std::invalid_argument("the number does not fit that many bytes");
    for (int i = 0; i < bytes - 1; i++) {
        to->push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    to->push_back(static_cast<uint8_t>(value));
}

uint64_t Zigzag(int64_t distance) {
    return distance >= 0 ? static_cast<uint64_t>(distance) * 2
                         : (static_cast<uint64_t>(-(distance + 1)) * 2) + 1;
}

size_t NumberLength(uint64_t value) {
    size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        length++;
    }
    return length;
}

void PutLittleEndian(std::vector<uint8_t>* to, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        (*to)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

WrittenFile WriteLevel3Simply(const Images& images, const std::string& name,
                              const std::array<SectionPart, 3>& sections) {
    WrittenFile file;
    Bytes& out = file.bytes;
    out.assign(kHeaderLength, 0);
    out[0] = 1;
    std::memcpy(out.data() + 1, kMagic, sizeof kMagic);
    PutLittleEndian(&out, 15, kMakerVersion, 4);
    PutLittleEndian(&out, 19, 3, 2);

    out.resize(kNameAt);
    out[kHeaderLength] = 2;
    PutLittleEndian(&out, 38, images.beforeLength, 4);
    PutLittleEndian(&out, 42, images.beforeCrc, 4);
    PutLittleEndian(&out, 46, images.afterLength, 4);
    PutLittleEndian(&out, 50, images.afterCrc, 4);
    PutLittleEndian(&out, 54, images.date, 2);
    PutLittleEndian(&out, 56, images.time, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);

    std::array<Bytes, 3> stored;
    file.tableAt = out.size();
    for (int i = 0; i < 3; i++) {
        const SectionPart& part = sections[i];
        const bool compressed = (part.method & 1) != 0;
        stored[i] = compressed ? Lzma2Stream(part.plain) : part.plain;
        const size_t at = out.size();
        out.resize(at + kTableEntryLength);
        out[at] = part.method;
        out[at + 1] = compressed ? PropertyFor(part.plain.size()) : 0;
        PutLittleEndian(&out, at + 2, part.plain.size(), 8);
        PutLittleEndian(&out, at + 10, stored[i].size(), 8);
    }
    for (int i = 0; i < 3; i++) {
        file.sectionAt[i] = out.size();
        file.storedLength[i] = stored[i].size();
        out.insert(out.end(), stored[i].begin(), stored[i].end());
    }
    return file;
}

}  // namespace simple_level3
