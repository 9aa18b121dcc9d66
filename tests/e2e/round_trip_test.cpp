// deltagen then deltaply, on pairs of many kinds: the result is NEW byte for byte, with NEW's
// date and time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/build_format.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// Something shaped like two builds of one program: functions whose calls hold the absolute
// addresses of other functions, and a string table. The second build changes a few functions and
// adds some, which moves everything after them, so every call into the moved part changes too.
Bytes FakeProgram(int build) {
    // The fixed seed gives both builds the same 600 bodies. The second build draws its changes
    // from a generator of its own, so the shared sequence isn't disturbed.
    std::mt19937 bodies(5);
    std::vector<Bytes> functions;
    for (int i = 0; i < 600; i++) {
        Bytes body(40 + bodies() % 200);
        for (auto& b : body)
            b = static_cast<uint8_t>(bodies() % 24);  // a small instruction alphabet
        functions.push_back(body);
    }
    if (build == 2) {
        std::mt19937 changes(6);
        // Changes one byte in each of 12 functions: 7, 60, 113 and so on up to 590.
        for (int i = 7; i < 600; i += 53)
            functions[i][changes() % functions[i].size()] ^= 0x55;
        for (int i = 0; i < 8; i++)
            functions.insert(functions.begin() + 100 + i * 61, RandomBytes(120, 70 + i));
    }
    std::vector<uint32_t> address;
    uint32_t at = 0x1000;
    for (const Bytes& f : functions) {
        address.push_back(at);
        // The 10 extra bytes are the two calls added after the body, five bytes each. With the
        // header padded to 0x1000, an address is also the function's offset in the image, so both
        // places must change together.
        at += static_cast<uint32_t>(f.size() + 10);
    }
    // The literal is split because a hex escape takes in all the hex digits that follow; joined,
    // the F and A of FAKE would become part of it.
    Bytes image = ToBytes(
        "\x7F"
        "FAKE program header");
    image.resize(0x1000);
    for (size_t i = 0; i < functions.size(); i++) {
        image.insert(image.end(), functions[i].begin(), functions[i].end());
        for (size_t callee : {(i * 7 + 3) % functions.size(), (i * 13 + 1) % functions.size()}) {
            image.push_back(0xE8);
            image.resize(image.size() + 4);
            PutLe32(image.data() + image.size() - 4, address[callee]);
        }
    }
    for (int i = 0; i < 400; i++) {
        // In the second build every ninth number is tripled: "message 9" becomes "message 27", one
        // byte longer, which shifts the rest of the table.
        const std::string text =
            "message " + std::to_string(i * (build == 2 && i % 9 == 0 ? 3 : 1));
        image.insert(image.end(), text.begin(), text.end());
        image.push_back(0);
    }
    return image;
}

// The second edition gains 32 lines and loses 20. Line numbers come from the counter, so the lines
// that stay keep their text and merely move.
Bytes Text(int edition) {
    std::string text;
    for (int line = 0; line < 8000; line++) {
        if (edition == 2 && line % 250 == 17)
            text += "an inserted line in the second edition\n";
        if (edition == 2 && line % 400 == 3)
            continue;
        text += "line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog\n";
    }
    return ToBytes(text);
}

// Adds whole units until the length is reached, then trims: 60,000 bytes of a 9-byte unit take
// 6667 copies, less 3 bytes. An empty unit would loop forever.
Bytes Repetitive(size_t length, const std::string& unit) {
    Bytes bytes;
    while (bytes.size() < length)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    bytes.resize(length);
    return bytes;
}

// Replaces cut bytes at offset at with insert. at + cut must not go past the end of old. Cutting
// 10 bytes of 300,000 and inserting 5 gives 299,995.
Bytes Spliced(const Bytes& old, size_t at, size_t cut, const Bytes& insert) {
    Bytes spliced(old.begin(), old.begin() + at);
    spliced.insert(spliced.end(), insert.begin(), insert.end());
    spliced.insert(spliced.end(), old.begin() + at + cut, old.end());
    return spliced;
}

struct Pair {
    std::string kind;
    Bytes oldBytes;
    Bytes newBytes;
};

std::vector<Pair> Pairs() {
    const Bytes random = RandomBytes(300'000, 51);
    const Bytes zeros(200'000, 0);
    std::vector<Pair> pairs = {
        {"two builds of a program", FakeProgram(1), FakeProgram(2)},
        {"text", Text(1), Text(2)},
        {"unrelated random data", random, RandomBytes(250'000, 52)},
        {"random data, edited", random, Spliced(random, 1000, 10, RandomBytes(5, 53))},
        {"repetitive", Repetitive(60'000, "abcabcabd"), Repetitive(63'000, "abcabcabc")},
        {"zeros with a change", zeros, Spliced(zeros, 150'000, 1, ToBytes("x"))},
        {"NEW longer than OLD", Bytes(random.begin(), random.begin() + 50'000), random},
        {"NEW shorter than OLD", random, Bytes(random.begin() + 7, random.begin() + 90'000)},
        {"identical", random, random},
    };
    // Very short NEW files, which share next to nothing with the text they are made from.
    for (size_t n = 1; n <= 6; n++)
        pairs.push_back({"NEW of " + std::to_string(n) + " bytes", Text(1),
                         Bytes(random.begin(), random.begin() + n)});
    return pairs;
}

// An even second, so that the packed time holds it exactly.
void StampFile(const std::string& path, time_t when) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A missing file gives 0, which can't equal the stamp, so the comparison in the test fails as it
// should.
time_t ModifiedAt(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

TEST(RoundTrip, DeltaplyMakesNewFromOldWithNewsDateAndTime) {
    const time_t stamp = 1'700'000'000;  // 2023-11-14, an even second
    for (const Pair& p : Pairs()) {
        // A fresh folder for each pair, so a result left by the pair before can't pass for this
        // one's.
        ScratchDir dir;
        WriteFileBytes(dir.Path("old"), p.oldBytes);
        WriteFileBytes(dir.Path("new"), p.newBytes);
        // The stamp has to be set before deltagen runs, because the build file carries NEW's time
        // to deltaply.
        StampFile(dir.Path("new"), stamp);
        const ProgramResult made =
            RunProgram(DELTAGEN_PATH, {"old", "new", "b.bld"}, dir.path, {}, {"DELTAGEN"});
        ASSERT_EQ(made.exitStatus, 0) << p.kind << "\n" << made.err;
        const ProgramResult applied =
            RunProgram(DELTAPLY_PATH, {"b.bld", "old", "result"}, dir.path, {}, {"DELTAPLY"});
        EXPECT_EQ(applied.exitStatus, 0) << p.kind << "\n" << applied.err;
        EXPECT_EQ(applied.err, "") << p.kind;
        EXPECT_TRUE(ReadFileBytes(dir.Path("result")) == p.newBytes) << p.kind;
        EXPECT_EQ(ModifiedAt(dir.Path("result")), stamp) << p.kind;
        EXPECT_EQ(ReadFileBytes(dir.Path("old")), p.oldBytes) << p.kind;
    }
}

}  // namespace
