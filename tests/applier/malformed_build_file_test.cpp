// Damaged, truncated, foreign and hostile build files: each is refused with its own report and
// status, and the target (here OLD itself, updated in place) stays as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "applier/applier_run.h"
#include "common/dos.h"
#include "support/build_file_bytes.h"

using namespace delta;

namespace {

// One damaged build file and what the run must answer. The status is usually the report number
// plus 10001, as 175 gives 10176, but not in every row: 596 goes with 10613, and 79 with a plain
// system code. Both are therefore spelled out.
struct Case {
    std::string name;
    Bytes build;
    int report;
    Status status;
    std::string detail = "";  // a piece of the report's text, when it matters
};

// NEW is the first 2,000 bytes of OLD, 100 literal bytes and OLD from 3,000 to its end: 4,100
// bytes in all. OLD's 5,000 bytes are the bound that the MATCH cases try to pass.
struct Fixture {
    Bytes oldBytes = RandomBytes(5000, 1);
    Bytes literal = RandomBytes(100, 2);
    Bytes newBytes;
    ImageRecord image;
    Bytes commands;
};

Fixture MakeFixture() {
    Fixture f;
    f.newBytes.assign(f.oldBytes.begin(), f.oldBytes.begin() + 2000);
    f.newBytes.insert(f.newBytes.end(), f.literal.begin(), f.literal.end());
    f.newBytes.insert(f.newBytes.end(), f.oldBytes.begin() + 3000, f.oldBytes.end());
    f.image = ImagesOf(f.oldBytes, f.newBytes);
    // END is left out on purpose. Cases append it, put a bad command in front, or leave it missing
    // to see the stream run dry.
    f.commands = Join({MatchCommand(0, 2000), DataCommand(f.literal), MatchCommand(3000, 2000)});
    return f;
}

// Puts the correct image record before any commands. Cases that need a false record call
// CommandStream themselves.
Bytes Stream(const Fixture& f, const Bytes& commands) {
    return CommandStream(f.image, "old", commands);
}

// Works on its own copy, so one valid file can serve many cases and calls can be nested. The index
// is not checked and must lie within the bytes.
Bytes WithByte(Bytes bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// Keeps the first `length` bytes. The length must not exceed the size, as resize would then append
// zeros instead of cutting.
Bytes Cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

std::vector<Case> HeaderCases(const Fixture& f) {
    const Bytes valid = BuildFileBytes(Stream(f, Join({f.commands, Raw({kEndCode})})));
    const Bytes stream = Stream(f, Join({f.commands, Raw({kEndCode})}));
    const Bytes packed = Compressed(stream);
    // The true unpacked length of the stream. Stating n - 1 leaves the output one byte short,
    // which zlib answers with -5 (buffer error), while the stream cut by 5 bytes keeps the true n
    // so that only the cut can be at fault.
    const uint32_t n = static_cast<uint32_t>(stream.size());
    // The rows also fix the order of the checks. A file that is both foreign and incomplete gets
    // 175, so the magic is judged before the mark of an incomplete file in byte 0. The header
    // takes 37 bytes, hence the cut at 36.
    return {
        {"shorter than the header", Cut(valid, 36), 61, 10062,
         "Tried to get 37 bytes from the build buffer (only 36 left)"},
        {"one letter of the magic", WithByte(valid, 5, 'b'), 175, 10176, "is not a build file"},
        {"magic without its NUL", WithByte(valid, 14, 'X'), 175, 10176},
        {"foreign and incomplete", WithByte(WithByte(valid, 1, 'P'), 0, 0), 175, 10176},
        {"incomplete", WithByte(valid, 0, 0), 180, 10181, "is an incomplete build file"},
        {"other level", WithByte(valid, 19, 4), 189, 10190, "(MakLvl=4, ReLvl=3)"},
        {"compressed garbage", BuildFileBytes(MakeHeader(1, 100), RandomBytes(50, 3)), 213, 10214},
        {"length no zlib stream could give", BuildFileBytes(MakeHeader(1, 0xFFFFFFFF), packed), 213,
         10214, "(Rc = -3)"},
        {"length shorter than the stream", BuildFileBytes(MakeHeader(1, n - 1), packed), 213, 10214,
         "(Rc = -5)"},
        {"zlib stream cut short", BuildFileBytes(MakeHeader(1, n), Cut(packed, packed.size() - 5)),
         213, 10214},
    };
}

std::vector<Case> StreamCases(const Fixture& f) {
    const Bytes all = Join({f.commands, Raw({kEndCode})});
    ImageRecord otherBefore = f.image;
    // Flipping one bit guarantees a value different from the true CRC, whatever that is.
    otherBefore.beforeCrc ^= 1;
    ImageRecord wrongCrc = f.image;
    wrongCrc.afterCrc ^= 1;
    ImageRecord longer = f.image;
    longer.afterLength += 1;
    ImageRecord shorter = f.image;
    // AFTER becomes 4,099 bytes. The last MATCH starts at 2,100 and would end at 4,100, so it is
    // refused; with `longer`, all commands run and the total falls one byte short of 4,101.
    shorter.afterLength -= 1;
    // Several rows depend on which check comes first or how it is computed. DATA of 4 GiB is held
    // against the AFTER length before its bytes are asked for, so it gets 596 and not 61. MATCH 20
    // at 4,990 would end at 5,010, past 5,000. Offset 0xFFFFFFFF plus 2 is 1 in 32 bits, so a
    // wrapped sum would look valid and must still be refused.
    std::vector<Case> cases = {
        {"cut in the image record", BuildFileBytes(Cut(Stream(f, all), 10)), 61, 10062,
         "Tried to get 21 bytes from the build buffer (only 10 left)"},
        {"stored name without its NUL", BuildFileBytes(Cut(Stream(f, {}), kImageRecordSize + 3)),
         61, 10062, "Tried to get 1 bytes from the build buffer (only 0 left)"},
        {"cut in an operand", BuildFileBytes(Stream(f, Raw({0x07, 0, 0}))), 61, 10062,
         "Tried to get 6 bytes from the build buffer (only 2 left)"},
        {"cut in the data", BuildFileBytes(Stream(f, Raw({0x84, 'a', 'b'}))), 61, 10062,
         "Tried to get 5 bytes from the build buffer (only 2 left)"},
        {"no END", BuildFileBytes(Stream(f, f.commands)), 61, 10062,
         "Tried to get 1 bytes from the build buffer (only 0 left)"},
        {"no END, compressed", BuildFileBytes(Stream(f, f.commands), true), 61, 10062},
        {"OLD is neither image", BuildFileBytes(CommandStream(otherBefore, "old", all)), 276,
         10277},
        {"result with another CRC", BuildFileBytes(CommandStream(wrongCrc, "old", all)), 596,
         10613},
        {"result shorter than AFTER", BuildFileBytes(CommandStream(longer, "old", all)), 596,
         10613},
        {"result longer than AFTER", BuildFileBytes(CommandStream(shorter, "old", all)), 596,
         10613},
        {"tiny file asking for 4 GiB of DATA",
         BuildFileBytes(Stream(f, Raw({0x05, 0xFF, 0xFF, 0xFF, 0xFF, 'x', kEndCode}))), 596, 10613,
         "LNG=4294967295"},
        {"MATCH past the end of OLD",
         BuildFileBytes(Stream(f, Join({MatchCommand(4990, 20), all}))), 541, 10542,
         "MATCH of 20 bytes at offset 4990 reaches beyond the end of the OLD file (5000 bytes)"},
        {"MATCH whose end wraps at 4 GiB",
         BuildFileBytes(Stream(f, Raw({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, kEndCode}))), 541,
         10542},
    };
    // The codes from 0x00 to 0x0F without 0x03 (END), the DATA forms 0x04 and 0x05 and the MATCH
    // forms 0x07 and 0x08. A code given a meaning later must leave this list.
    for (uint8_t code : {0x00, 0x01, 0x02, 0x06, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}) {
        char text[64];
        snprintf(text, sizeof text, "Unknown code of '0x%02X' found in the build file", code);
        // A valid MATCH comes first, so the bad code is met after output has begun. The case name
        // shows the code in decimal and the report in hex: 11 and 0x0B.
        cases.push_back({"invalid code " + std::to_string(code),
                         BuildFileBytes(Stream(f, Join({MatchCommand(0, 10), Raw({code}), all}))),
                         536, 10537, text});
    }
    return cases;
}

TEST(MalformedBuildFiles, EachGetsItsReportAndStatusAndTheTargetStaysAsItWas) {
    const Fixture f = MakeFixture();
    std::vector<Case> cases = HeaderCases(f);
    const std::vector<Case> more = StreamCases(f);
    cases.insert(cases.end(), more.begin(), more.end());
    cases.push_back({"empty", {}, 79, ERROR_INVALID_PARAMETER});
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string oldName = dir.Path("old");
        WriteFileBytes(oldName, f.oldBytes);
        WriteFileBytes(dir.Path("b.bld"), c.build);
        // Taken once both files are written, it holds names and contents. Comparing it after the
        // run thus catches a changed OLD, a changed build file and a temporary file left behind.
        const auto before = FolderContents(dir.path);
        const RunOutcome run = ApplyInProcess(dir.Path("b.bld"), oldName.c_str(), oldName.c_str());
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_NE(run.err.find("ERROR(@" + std::to_string(c.report) + "): "), std::string::npos)
            << c.name << "\n"
            << run.err;
        EXPECT_NE(run.err.find(c.detail), std::string::npos) << c.name << "\n" << run.err;
        EXPECT_EQ(FolderContents(dir.path), before) << c.name;
    }
}

// Whatever a damaged byte or a cut does, the run either produces NEW exactly or changes nothing.
TEST(MalformedBuildFiles, RandomDamageNeverHarmsTheTarget) {
    const Fixture f = MakeFixture();
    const Bytes valid = BuildFileBytes(Stream(f, Join({f.commands, Raw({kEndCode})})));
    const Bytes packed = BuildFileBytes(Stream(f, Join({f.commands, Raw({kEndCode})})), true);
    // Three bytes for each of the 400 rounds: two choose the position, the third the change.
    const Bytes randomness = RandomBytes(3 * 400, 7);
    for (int i = 0; i < 400; i++) {
        Bytes build = i % 2 ? valid : packed;
        // The two bytes form a number from 0 to 65,535, reduced to a valid index. As a cut length
        // it is always less than the size, so at least one byte is lost, and it may be 0, which
        // leaves an empty file.
        const size_t at = (randomness[3 * i] << 8 | randomness[3 * i + 1]) % build.size();
        // Every fifth round cuts the file and the others alter one byte. The `| 1` keeps the XOR
        // mask from being 0, so the byte always changes. Even rounds damage the compressed form
        // and odd ones the plain form.
        if (i % 5 == 0)
            build.resize(at);
        else
            build[at] ^= static_cast<uint8_t>(randomness[3 * i + 2] | 1);
        ScratchDir dir;
        const std::string oldName = dir.Path("old");
        WriteFileBytes(oldName, f.oldBytes);
        WriteFileBytes(dir.Path("b.bld"), build);
        auto expected = FolderContents(dir.path);
        const RunOutcome run = ApplyInProcess(dir.Path("b.bld"), oldName.c_str(), oldName.c_str());
        // Damage may hit a byte the result does not depend on, so success is allowed, but then OLD
        // must hold exactly NEW. With any other status the folder must equal the snapshot taken
        // before the run.
        if (run.status == 0)
            expected["old"] = f.newBytes;
        EXPECT_EQ(FolderContents(dir.path), expected) << "damage " << i << " status " << run.status;
    }
}

}  // namespace
