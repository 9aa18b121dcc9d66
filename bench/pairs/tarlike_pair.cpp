// A tar-like archive: 512-byte headers, member contents padded with zeros to 512-byte blocks, and
// the whole padded to 10 KiB records. Its long zero runs and aligned, near-identical headers are
// what such archives look like to a difference search.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/pairs/edits.h"
#include "bench/pairs/kinds.h"
#include "bench/pairs/text_lines.h"

namespace {

constexpr size_t kBlockSize = 512;
constexpr size_t kRecordSize = 20 * kBlockSize;

struct Member {
    std::string name;
    uint32_t mtime;
    Bytes content;
};

// Text files, binary files and sparse files (mostly zeros), in sizes from empty to large.
Bytes MakeContent(Rng& rng) {
    size_t size = rng.Chance(50) ? rng.Between(64 * 1024, 512 * 1024) : rng.Below(48 * 1024);
    Bytes content;
    uint32_t flavour = rng.Below(10);
    if (flavour < 6) {
        AppendTextLines(size, rng, content);
        content.resize(size);
    } else if (flavour < 9) {
        content.resize(size);
        rng.Fill(content.data(), size);
    } else {
        content.assign(size, 0);
        for (size_t at = 0; at + 16 <= size; at += rng.Between(256, 4096)) {
            rng.Fill(content.data() + at, 16);
        }
    }
    return content;
}

Member MakeMember(uint32_t number, Rng& rng) {
    char name[64];
    std::snprintf(name, sizeof name, "project/dir%02u/file%05u.dat", number % 37, number);
    return {name, 0x5F000000u + number * 61, MakeContent(rng)};
}

void PutOctal(uint8_t* field, size_t width, uint64_t value) {
    std::snprintf(reinterpret_cast<char*>(field), width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
}

void PutText(uint8_t* field, const char* text) {
    std::memcpy(field, text, std::strlen(text));
}

// The checksum is the byte sum of the header with its own field read as eight spaces.
void PutChecksum(uint8_t* header) {
    std::memset(header + 148, ' ', 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < kBlockSize; ++i) {
        sum += header[i];
    }
    std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
}

void AppendHeader(const Member& member, Bytes& out) {
    uint8_t header[kBlockSize] = {};
    PutText(header, member.name.c_str());
    PutOctal(header + 100, 8, 0644);
    PutOctal(header + 108, 8, 1000);
    PutOctal(header + 116, 8, 1000);
    PutOctal(header + 124, 12, member.content.size());
    PutOctal(header + 136, 12, member.mtime);
    header[156] = '0';
    PutText(header + 257, "ustar");
    PutText(header + 263, "00");
    PutText(header + 265, "builder");
    PutText(header + 297, "staff");
    PutChecksum(header);
    out.insert(out.end(), header, header + kBlockSize);
}

void PadTo(size_t multiple, Bytes& out) {
    out.resize((out.size() + multiple - 1) / multiple * multiple, 0);
}

Bytes Archive(const std::vector<Member>& members) {
    Bytes out;
    for (const Member& member : members) {
        AppendHeader(member, out);
        out.insert(out.end(), member.content.begin(), member.content.end());
        PadTo(kBlockSize, out);
    }
    out.resize(out.size() + 2 * kBlockSize, 0);  // the end-of-archive marker
    PadTo(kRecordSize, out);
    return out;
}

std::vector<Member> MakeMembers(size_t size, Rng& rng, uint32_t& count) {
    std::vector<Member> members;
    size_t total = 0;
    while (total < size) {
        members.push_back(MakeMember(count++, rng));
        total += kBlockSize + members.back().content.size();
    }
    return members;
}

// NEW's members: about 8 % edited (and touched), a new member after about 4 % of them.
std::vector<Member> ReviseMembers(const std::vector<Member>& members, Rng& rng, uint32_t& count) {
    std::vector<Member> revised;
    for (const Member& member : members) {
        revised.push_back(member);
        if (rng.Chance(80)) {
            revised.back().content = ScatterEdits(member.content, 2048, 32, rng);
            revised.back().mtime += 86400;
        }
        if (rng.Chance(40)) {
            revised.push_back(MakeMember(count++, rng));
        }
    }
    return revised;
}

}  // namespace

FilePair MakeTarlikePair(size_t size) {
    Rng rng(0x54415252 ^ size);
    uint32_t count = 0;
    std::vector<Member> members = MakeMembers(size, rng, count);
    std::vector<Member> revised = ReviseMembers(members, rng, count);
    return {Archive(members), Archive(revised)};
}
