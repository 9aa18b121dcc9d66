// What the tests of the public interface share: calls of delta.h wrapped to give owned bytes,
// pairs of OLD and NEW, and the few facts about build files they check by hand.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "delta.h"
#include "support/test_support.h"

namespace api_test {

// Where the header ends and the image record starts, and where the header holds the length the
// commands inflate to (0: stored as they are).
constexpr size_t kHeaderLength = 37;
constexpr size_t kInflatedLengthAt = 21;

inline uint32_t Le32(const Bytes& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline void PutLe32(Bytes* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t Crc(const Bytes& bytes) {
    return static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// A block the library returned, as bytes of our own; the block is given back.
inline Bytes TakeBlock(uint8_t* block, size_t length) {
    Bytes bytes(block, block + length);
    delta_free(block);
    return bytes;
}

struct Made {
    delta_status status;
    Bytes build;
    bool gotBlock;
    delta_result result;
};

inline Made Make(const Bytes& oldBytes, const Bytes& newBytes, const char* storedName = "new",
                 const delta_date_time* stamp = nullptr, const delta_options* options = nullptr) {
    Made made = {};
    uint8_t* block = reinterpret_cast<uint8_t*>(1);  // the call must set it
    size_t length = 1;
    made.status = delta_make(oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size(),
                             storedName, stamp, options, &block, &length, &made.result);
    made.gotBlock = block != nullptr || length != 0;
    if (block != nullptr)
        made.build = TakeBlock(block, length);
    return made;
}

struct Applied {
    delta_status status;
    Bytes bytes;
    bool gotBlock;  // a block or a length came back
    delta_result result;
};

inline Applied Apply(const Bytes& build, const Bytes& oldBytes,
                     const delta_options* options = nullptr) {
    Applied applied = {};
    uint8_t* block = reinterpret_cast<uint8_t*>(1);  // the call must set it
    size_t length = 1;
    applied.status = delta_apply(build.data(), build.size(), oldBytes.data(), oldBytes.size(),
                                 options, &block, &length, &applied.result);
    applied.gotBlock = block != nullptr || length != 0;
    if (block != nullptr)
        applied.bytes = TakeBlock(block, length);
    return applied;
}

// `bytes` with `count` edits at random places: bytes overwritten, inserted and removed.
inline Bytes WithEdits(Bytes bytes, uint32_t seed, int count = 30) {
    std::mt19937 random(seed);
    for (int i = 0; i < count; i++) {
        const size_t at = random() % bytes.size();
        const size_t length = 1 + random() % 300;
        const Bytes fresh = RandomBytes(length, random());
        switch (random() % 3) {
            case 0:
                std::copy_n(fresh.begin(), std::min(length, bytes.size() - at), bytes.begin() + at);
                break;
            case 1:
                bytes.insert(bytes.begin() + at, fresh.begin(), fresh.end());
                break;
            default:
                bytes.erase(bytes.begin() + at,
                            bytes.begin() + std::min(at + length, bytes.size()));
                break;
        }
    }
    return bytes;
}

// Lines of text whose literal bytes compress well, so that its build files are compressed.
inline Bytes TextLines(int count, int step) {
    std::string text;
    for (int i = 0; i < count; i++)
        text += "record " + std::to_string(i * step) + " of the ledger, kept as text\n";
    return ToBytes(text);
}

// Gives `path` a last-write time of 2021-06-15 13:45:30 local time and returns it packed.
inline delta_date_time SetKnownLastWrite(const std::string& path) {
    struct tm wanted = {};
    wanted.tm_year = 2021 - 1900;
    wanted.tm_mon = 5;
    wanted.tm_mday = 15;
    wanted.tm_hour = 13;
    wanted.tm_min = 45;
    wanted.tm_sec = 30;
    wanted.tm_isdst = -1;
    const time_t when = mktime(&wanted);
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return {0, 0};
    struct tm local;
    localtime_r(&when, &local);
    return {static_cast<uint16_t>(local.tm_mday | (local.tm_mon + 1) << 5 |
                                  (local.tm_year + 1900 - 1980) << 9),
            static_cast<uint16_t>(local.tm_sec / 2 | local.tm_min << 5 | local.tm_hour << 11)};
}

// An OLD and a NEW, by name for the test's name.
struct Pair {
    std::string name;
    Bytes oldBytes;
    Bytes newBytes;
};

// How a test's name shows a pair.
inline void PrintTo(const Pair& pair, std::ostream* out) {
    *out << pair.name;
}

// Pairs of the kinds a build file has to describe: the shipped example, a large binary pair with
// edits, text whose literal bytes compress, an identical pair, and a NEW that shares nothing with
// OLD.
inline std::vector<Pair> Pairs() {
    const Bytes binary = RandomBytes(200 * 1024, 11);
    const Bytes text = TextLines(3000, 1);
    const Bytes same = RandomBytes(50000, 12);
    return {
        {"Example", ReadFileBytes(EXAMPLES_DIR "/old.txt"), ReadFileBytes(EXAMPLES_DIR "/new.txt")},
        {"EditedBinary", binary, WithEdits(binary, 13)},
        {"EditedText", text, TextLines(3500, 2)},
        {"Identical", same, same},
        {"NothingShared", RandomBytes(60000, 14), RandomBytes(70000, 15)},
    };
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderListing(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace api_test
