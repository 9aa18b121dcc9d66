// Level-3 build files through delta.h, held against the tests' own reader of docs/format.md
// (support/simple_level3_reader.h): the page's worked example, files the library makes, files
// made by hand with every command form, and each kind of damage the page lists, which both
// readers must refuse with the same status.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "delta.h"
#include "support/simple_level3_reader.h"
#include "support/test_support.h"

namespace {

using namespace api_test;
namespace s3 = simple_level3;

using Methods = std::array<uint8_t, 3>;

// Bytes written as hex pairs, with any spaces between them.
Bytes Hex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == ' ')
            continue;
        // Two digits are read from i, and i then moves on twice, once at the end of the body and
        // once by the loop. So spaces may stand between pairs but not inside one, and the digits
        // must come in whole pairs.
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i++;
    }
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> pieces) {
    Bytes joined;
    for (const Bytes& piece : pieces)
        joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
}

// A command: its code and its numbers, each in its shortest form.
Bytes Cmd(uint8_t code, std::initializer_list<uint64_t> numbers = {}) {
    // Cmd(0x01, {4}) gives 01 04, a LITERAL of four bytes, and Cmd(0x03, {10, 0}) gives 03 0A 00,
    // a copy of ten bytes from offset 0. Nothing is checked here, so the damage cases below can
    // also use it for commands a reader must refuse.
    Bytes bytes = {code};
    for (const uint64_t number : numbers)
        s3::AppendNumber(&bytes, number);
    return bytes;
}

Made MakeAtLevel(const Bytes& oldBytes, const Bytes& newBytes, int level) {
    delta_make_choices choices;
    // The other choices keep the values the library gives them; only the level is set by the test.
    delta_make_choices_init(&choices);
    choices.level = level;
    Made made = {};
    uint8_t* block = nullptr;
    size_t length = 0;
    made.status =
        delta_make_with(oldBytes.data(), oldBytes.size(), newBytes.data(), newBytes.size(), "new",
                        nullptr, &choices, nullptr, &block, &length, &made.result);
    // Either a pointer or a length counts as a block, so a refused call has to leave both
    // untouched for gotBlock to stay false. OtherLevelsAreRefused relies on that.
    made.gotBlock = block != nullptr || length != 0;
    if (block != nullptr)
        made.build = TakeBlock(block, length);
    return made;
}

struct Inspected {
    delta_status status;
    delta_result result;
    // Kept apart from the status, so that a test can require a listing that succeeds to hand out
    // an info as well.
    bool gotInfo;
    uint16_t level;
    int imageRead;
    uint32_t beforeLength;
    uint32_t beforeCrc;
    uint32_t afterLength;
    uint32_t afterCrc;
    std::string storedName;
};

Inspected Inspect(const Bytes& build) {
    // Value-initialised, so the fields read as zero and the name as empty when the call gives no
    // info.
    Inspected inspected = {};
    delta_build_info* info = nullptr;
    inspected.status = delta_inspect(build.data(), build.size(), nullptr, &info, nullptr, nullptr,
                                     &inspected.result);
    inspected.gotInfo = info != nullptr;
    if (info != nullptr) {
        inspected.level = info->level;
        inspected.imageRead = info->image_read;
        inspected.beforeLength = info->before_length;
        inspected.beforeCrc = info->before_crc;
        inspected.afterLength = info->after_length;
        inspected.afterCrc = info->after_crc;
        // The name is copied into a std::string, and the numbers above into plain fields, before
        // info is freed; nothing in the returned struct points into the freed memory.
        inspected.storedName = info->stored_name != nullptr ? info->stored_name : "";
        delta_free(info);
    }
    return inspected;
}

uint16_t LevelOf(const Bytes& build) {
    // The level is a 16-bit number, low byte first, at offsets 19 and 20. The build must therefore
    // hold at least 21 bytes; callers check the length before they call this.
    return static_cast<uint16_t>(build[19] | build[20] << 8);
}

// Both readers give `expected` from `build` and `oldBytes`, and both accept it without OLD.
void ExpectBothGive(const Bytes& build, const Bytes& oldBytes, const Bytes& expected) {
    const Applied applied = Apply(build, oldBytes);
    // A failed ASSERT leaves only this helper, not the test that called it, so the lines after the
    // call still run.
    ASSERT_EQ(applied.status, DELTA_OK) << applied.result.text;
    EXPECT_TRUE(applied.bytes == expected);
    EXPECT_EQ(applied.result.report, 0);
    // Among the made pairs are some whose OLD equals NEW. There OLD matches both images, and this
    // line requires that it is taken as BEFORE: the commands are applied and the file is not
    // reported as up to date.
    EXPECT_EQ(applied.result.already_up_to_date, 0);

    const s3::Outcome simple = s3::ReadLevel3Simply(build, oldBytes);
    ASSERT_EQ(simple.status, s3::kOk);
    EXPECT_TRUE(simple.newBytes == expected);
    EXPECT_FALSE(simple.alreadyUpToDate);

    // Inspect and CheckLevel3Simply get no OLD, so they accept a file on the strength of its own
    // bytes: layout, sections and commands.
    const Inspected inspected = Inspect(build);
    EXPECT_EQ(inspected.status, DELTA_OK) << inspected.result.text;
    EXPECT_TRUE(inspected.gotInfo);
    EXPECT_EQ(inspected.level, 3);
    EXPECT_EQ(s3::CheckLevel3Simply(build).status, s3::kOk);
}

// ---------------------------------------------------------------------------------------------
// The worked example of docs/format.md.

const Bytes kExampleOld = ToBytes("0123456789");
// The first ten bytes are a copy of OLD, NEW is literal, and 1133 is OLD's 1234 with the
// differences 00 FF 00 FF added byte by byte modulo 256, where FF takes one away.
const Bytes kExampleNew = ToBytes("0123456789NEW1133");

// The 130 bytes, row by row as the page's table gives them.
Bytes ExampleFile() {
    // In order: a 37-byte header with the level at offset 19, a 21-byte image record, the name and
    // its zero, three table entries of 18 bytes, and sections of 9, 4 and 3 bytes. 37 + 21 + 2 +
    // 54 + 16 is 130. The fixed offsets in the damage cases count from this layout, with the
    // record at 37, the name at 58 and the table at 60.
    return Join({
        Hex("01 515A242D4275696C6446696C6500 18780100 0300" + std::string(32, '0')),
        Hex("02 0A000000 C6C784A6 11000000 2D993DF5 0000 0000"),
        Hex("6E00"),
        Hex("0000 0900000000000000 0900000000000000"),
        Hex("0000 0400000000000000 0400000000000000"),
        Hex("0000 0300000000000000 0300000000000000"),
        Hex("030A00 0103 040411 00"),
        Hex("00FF00FF"),
        Hex("4E4557"),
    });
}

// The example's sections, for files that store them otherwise or change them.
const Bytes kExampleCommands = Hex("030A00 0103 040411 00");
// Traced with the commands above: 03 0A 00 copies ten bytes from 0, so the copy ends at 10. 01 03
// takes three literals. 04 04 11 is an ADD of four bytes at a relative offset: 0x11 is 17, the
// zigzag form of -9, and 10 - 9 is 1, where OLD holds 1234.
const Bytes kExampleDifferences = Hex("00FF00FF");
const Bytes kExampleLiterals = ToBytes("NEW");

s3::WrittenFile WriteFile(const s3::Images& images, const Bytes& commands, const Bytes& differences,
                          const Bytes& literals, const Methods& methods = {0, 0, 0},
                          const std::string& name = "n") {
    // The parts go in the order in which the file stores its sections, which is also the order of
    // the three methods. A differences section whose method has bit 1 set must be passed as runs
    // already, since this function does not turn plain differences into runs.
    return s3::WriteLevel3Simply(
        images, name,
        {s3::SectionPart{commands, methods[0]}, s3::SectionPart{differences, methods[1]},
         s3::SectionPart{literals, methods[2]}});
}

s3::WrittenFile WriteExample(const Methods& methods = {0, 0, 0}, const std::string& name = "n") {
    // The images are worked out from the real OLD and NEW, so with the default arguments this is
    // the documented file byte for byte, as the first test below holds.
    return WriteFile(s3::ImagesOf(kExampleOld, kExampleNew), kExampleCommands, kExampleDifferences,
                     kExampleLiterals, methods, name);
}

TEST(Level3Example, TheDocumentedBytesApplyAndAreWhatTheWriterMakes) {
    const Bytes file = ExampleFile();
    ASSERT_EQ(file.size(), 130u);
    // The page's own numbers hold.
    EXPECT_EQ(Crc(kExampleOld), 0xA684C7C6u);
    EXPECT_EQ(Crc(kExampleNew), 0xF53D992Du);
    // The bytes typed from the page check the tests' writer here. The hand-made and damaged files
    // further down come from that same writer, so their offsets and expectations rest on this
    // line.
    EXPECT_TRUE(WriteExample().bytes == file);

    ExpectBothGive(file, kExampleOld, kExampleNew);
    const Inspected inspected = Inspect(file);
    EXPECT_EQ(inspected.imageRead, 1);
    EXPECT_EQ(inspected.beforeLength, 10u);
    EXPECT_EQ(inspected.beforeCrc, 0xA684C7C6u);
    EXPECT_EQ(inspected.afterLength, 17u);
    EXPECT_EQ(inspected.afterCrc, 0xF53D992Du);
    EXPECT_EQ(inspected.storedName, "n");
}

// The input is NEW instead of OLD. It matches the AFTER image, so both readers must hand its bytes
// back and say that nothing needed doing, not refuse it as a wrong OLD.
TEST(Level3Example, NewIsAlreadyUpToDate) {
    const Bytes file = ExampleFile();
    const Applied applied = Apply(file, kExampleNew);
    ASSERT_EQ(applied.status, DELTA_OK) << applied.result.text;
    EXPECT_EQ(applied.result.already_up_to_date, 1);
    EXPECT_TRUE(applied.bytes == kExampleNew);

    const s3::Outcome simple = s3::ReadLevel3Simply(file, kExampleNew);
    ASSERT_EQ(simple.status, s3::kOk);
    EXPECT_TRUE(simple.alreadyUpToDate);
    EXPECT_TRUE(simple.newBytes == kExampleNew);
}

TEST(Level3Example, EveryMixOfMethodsApplies) {
    // Each section names its own method, so a stored section may stand beside a compressed one.
    // The mix with all three stored is the documented file, tested above.
    for (const Methods& methods :
         std::vector<Methods>{{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "methods " << int(methods[0]) << int(methods[1]) << int(methods[2]));
        const s3::WrittenFile written = WriteExample(methods);
        ExpectBothGive(written.bytes, kExampleOld, kExampleNew);
    }
}

// ---------------------------------------------------------------------------------------------
// Files the library makes at level 3.

// Code-like bytes: instructions of an opcode and a 4-byte address of another instruction, or of
// an opcode and a few operand bytes. NEW inserts instructions in the middle, so that every
// address of an instruction after them moves, as it does when code moves in a program.
struct Instruction {
    uint8_t opcode;
    // An index into the instruction list, not a position in the bytes. When it is 0 or more, the
    // operands are not written.
    int target;  // the instruction whose address it holds, or -1
    Bytes operands;
};

// Lays the instructions out in the given order. Two passes are needed because an instruction may
// hold the address of one that comes later: the first pass finds where each one starts, the second
// writes the bytes.
Bytes Laid(const std::vector<Instruction>& code, const std::vector<size_t>& order) {
    // An instruction left out of the order keeps position 0 here. ProgramLike picks targets only
    // among instructions that are in both orders, so that 0 is not used as an address.
    std::vector<uint32_t> at(code.size(), 0);
    uint32_t position = 0;
    for (const size_t id : order) {
        at[id] = position;
        // The size counted here has to agree with what the second pass writes: five bytes for an
        // instruction with an address, otherwise one byte and its operands. If they differed, the
        // addresses would no longer point at the starts of instructions.
        position +=
            1 + (code[id].target >= 0 ? 4 : static_cast<uint32_t>(code[id].operands.size()));
    }
    Bytes bytes;
    for (const size_t id : order) {
        const Instruction& instruction = code[id];
        bytes.push_back(instruction.opcode);
        if (instruction.target >= 0) {
            // The address is the target's position plus a fixed base, written low byte first. A
            // target at position 0x10 gives 0x401010, stored as 10 10 40 00.
            const uint32_t address = 0x401000 + at[instruction.target];
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
        } else {
            bytes.insert(bytes.end(), instruction.operands.begin(), instruction.operands.end());
        }
    }
    return bytes;
}

// OLD and NEW are laid out from one list of instructions. They differ in the inserted instructions
// and in the addresses that moved because of them, which are scattered over the whole of NEW.
Pair ProgramLike(const std::string& name, size_t count, size_t inserted, uint32_t seed) {
    // The seed fixes the sequence, so the same pair is made on each run.
    std::mt19937 random(seed);
    static const uint8_t kAddressing[] = {0xE8, 0xE9, 0x8B, 0xA1};
    static const uint8_t kPlain[] = {0x50, 0x58, 0x89, 0x01, 0x31, 0xC3, 0x83, 0x74};
    std::vector<Instruction> code;
    for (size_t i = 0; i < count + inserted; i++) {
        Instruction instruction;
        // About two instructions in five hold an address; the rest have none to three operand
        // bytes.
        if (random() % 5 < 2) {
            instruction.opcode = kAddressing[random() % 4];
            // The target is drawn below count, so it is one of OLD's own instructions. An inserted
            // instruction may point at an old one, but not the other way round, as OLD would then
            // hold an address of code it does not have.
            instruction.target = static_cast<int>(random() % count);
        } else {
            instruction.opcode = kPlain[random() % 8];
            instruction.target = -1;
            for (uint32_t n = random() % 4; n > 0; n--)
                instruction.operands.push_back(static_cast<uint8_t>(random() % 16));
        }
        code.push_back(instruction);
    }
    std::vector<size_t> oldOrder;
    for (size_t i = 0; i < count; i++)
        oldOrder.push_back(i);
    // The inserted instructions go in after the first third. With 500 and 20, NEW is instructions
    // 0 to 165, then 500 to 519, then 166 to 499, and the addresses of those last ones grow by the
    // length of the inserted bytes.
    std::vector<size_t> newOrder(oldOrder.begin(), oldOrder.begin() + count / 3);
    for (size_t i = count; i < count + inserted; i++)
        newOrder.push_back(i);
    newOrder.insert(newOrder.end(), oldOrder.begin() + count / 3, oldOrder.end());
    return {name, Laid(code, oldOrder), Laid(code, newOrder)};
}

Bytes Repeated(const std::string& unit, size_t length) {
    Bytes bytes;
    // Whole units are added until there are enough, and the resize then cuts the last one to the
    // exact length. The unit must not be empty, or the loop would not end.
    while (bytes.size() < length)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    bytes.resize(length);
    return bytes;
}

// The seeds are fixed, so a second call gives equal pairs. FindMadePair depends on this when it
// builds the list again to pick one by name.
std::vector<Pair> MadePairs() {
    const Bytes randomSmall = RandomBytes(3000, 41);
    const Bytes randomLarge = RandomBytes(300 * 1024, 43);
    const Bytes repeats = Repeated("a line said again and again\n", 150 * 1024);
    // Longer than its OLD of 100000 equal bytes, with one byte changed in the middle: a copy
    // matches at almost any offset, yet none can cover the whole of NEW.
    Bytes oneRunChanged(120000, 'a');
    oneRunChanged[70000] = 'b';
    const Bytes same = RandomBytes(50000, 47);
    // 200 KB appended of 200 values alike, which LZMA2 shrinks by a twentieth only.
    Bytes barelyShrinking = randomSmall;
    std::mt19937 draw(53);
    for (int k = 0; k < 200000; k++)
        barelyShrinking.push_back(static_cast<uint8_t>(draw() % 200));
    // The names end up in gtest's test names, so each must be unique and made of letters, digits
    // and underscores only.
    return {
        {"Example", ReadFileBytes(EXAMPLES_DIR "/old.txt"), ReadFileBytes(EXAMPLES_DIR "/new.txt")},
        {"RandomSmall", randomSmall, WithEdits(randomSmall, 42, 5)},
        {"RandomLarge", randomLarge, WithEdits(randomLarge, 44)},
        {"TextLike", TextLines(4000, 1), TextLines(4500, 2)},
        ProgramLike("ProgramSmall", 500, 20, 45),
        ProgramLike("ProgramLarge", 70000, 300, 46),
        {"Repeats", repeats,
         WithEdits(Repeated("a line said again and again\n", 160 * 1024), 48, 20)},
        {"OneRunOfOneByte", Bytes(100000, 'a'), oneRunChanged},
        {"OneByteEach", {'a'}, {'b'}},
        {"OneByteSame", {'a'}, {'a'}},
        {"OneByteToMany", {'a'}, RandomBytes(5000, 49)},
        {"ManyToOneByte", RandomBytes(5000, 50), {'z'}},
        {"Identical", same, same},
        {"NothingShared", RandomBytes(60000, 51), RandomBytes(70000, 52)},
        {"BarelyShrinkingLiterals", randomSmall, barelyShrinking},
    };
}

// What docs/format.md says deltagen writes: an LZMA2 section with the smallest property that
// holds a piece of it (a sixteenth of NEW, from 256 KiB to 4 MiB in 64 KiB steps, but at most a
// quarter of a section over 4 MiB; or 64 KiB where the pieces shrank it by less than a quarter),
// an ADD only where some difference byte is not zero, the address form whose number is shorter
// (relative on a tie), and never two LITERALs in a row.
// The difference bytes themselves, from the section's runs (a count of zeros, then a byte) where
// it holds runs.
Bytes DifferenceBytes(const s3::Outcome& read) {
    // A section without bit 1 in its method already is the difference bytes and is returned as it
    // stands. Otherwise the runs are spread out: 01 FF 01 FF 01 becomes 00 FF 00 FF 00.
    const Bytes& section = read.sections[s3::kDifferences];
    if ((read.table[s3::kDifferences].method & 2) == 0)
        return section;
    Bytes bytes;
    for (size_t at = 0; at < section.size();) {
        uint64_t zeros = 0;
        // A number holds seven bits in each byte, lowest first, and ends at the first byte whose
        // high bit is clear: 81 01 is 1 + 128, or 129 zeros. Numbers are taken to be whole and in
        // range, so the section must come from a file the tests' reader accepted.
        for (int shift = 0;; shift += 7) {
            const uint8_t byte = section[at++];
            zeros |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0)
                break;
        }
        bytes.insert(bytes.end(), zeros, 0);
        // The last run may be zeros alone, with no byte after them, so the end of the section has
        // to be tested before another byte is taken.
        if (at < section.size())
            bytes.push_back(section[at++]);
    }
    return bytes;
}

// Checks how the file was written, not just that it applies: many different files give the same
// NEW, and a reader accepts them all. The outcome must be that of an accepted file.
void ExpectTheMakersChoices(const s3::Outcome& read) {
    constexpr uint64_t kGrain = 64u << 10;
    // Adding one grain less one before the division rounds up to the next multiple of 64 KiB. A
    // NEW of 300 KiB has a sixteenth of 18.75 KiB, which becomes 64 KiB here and 256 KiB by the
    // clamp below.
    const uint64_t sixteenth = (read.newBytes.size() / 16 + kGrain - 1) / kGrain * kGrain;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("section " + std::to_string(i));
        const s3::TableEntry& entry = read.table[i];
        // A clear bit 0 means the section is not in LZMA2, so it has no piece size to check.
        if ((entry.method & 1) == 0)
            continue;
        // The quarter matters only for a section over 4 MiB; below that, the floor of 1 MiB in the
        // next statement is the larger of the two.
        const uint64_t quarter = (entry.plainLength / 4 + kGrain - 1) / kGrain * kGrain;
        const uint64_t piece = std::min(std::clamp<uint64_t>(sixteenth, 256u << 10, 4u << 20),
                                        std::max<uint64_t>(quarter, 1u << 20));
        // Both conditions are needed. The section must have kept more than three quarters of its
        // length, and 64 KiB pieces must be more in number than the ordinary ones. For 200000
        // bytes that is 4 pieces against 1; a section of 64 KiB or less is one piece either way,
        // so it does not count as fine.
        const bool fine =
            entry.storedLength * 4 > entry.plainLength * 3 &&
            (entry.plainLength + kGrain - 1) / kGrain > (entry.plainLength + piece - 1) / piece;
        // The property need not cover more than the section itself, so a section shorter than a
        // piece gets the property for its own length.
        EXPECT_EQ(entry.property,
                  s3::PropertyFor(std::min(entry.plainLength, fine ? kGrain : piece)));
    }
    const Bytes differences = DifferenceBytes(read);
    size_t differenceAt = 0;
    // Faults are counted in the loop and checked once after it, so a file with thousands of bad
    // commands gives one failure of each kind and not thousands.
    int badAdds = 0;
    int badAddresses = 0;
    int literalPairs = 0;
    uint8_t previous = 0;
    for (const s3::Command& command : read.commands) {
        if (command.code == 0x01 && previous == 0x01)
            literalPairs++;
        previous = command.code;
        // A LITERAL has no address and uses no difference bytes, so only the check for two in a
        // row concerns it.
        if (command.code == 0x01)
            continue;
        if (command.code == 0x04 || command.code == 0x05) {
            bool allZero = true;
            // Only the ADD's own stretch of the difference bytes is looked at. Plain copies leave
            // differenceAt where it is, since they use none; stepping it for them would put later
            // ADDs on the wrong bytes.
            for (uint64_t i = 0; i < command.length; i++)
                allZero = allZero && differences[differenceAt + i] == 0;
            differenceAt += command.length;
            badAdds += allZero;
        }
        // The distance is counted from where the previous copy ended. The subtraction is done
        // unsigned and then read as signed, so a copy further back in OLD gives a negative
        // distance.
        const int64_t distance = static_cast<int64_t>(command.from - command.end);
        // A copy from 100000 after one that ended at 100010 has the distance -10, whose zigzag
        // form 19 takes one byte, while 100000 takes three, so it must be relative. The equal sign
        // settles a tie the same way.
        const bool relativeIsShorter =
            s3::NumberLength(s3::Zigzag(distance)) <= s3::NumberLength(command.from);
        // Codes 02 and 04 are the relative copy and ADD; 03 and 05 are the absolute ones.
        const bool relative = command.code == 0x02 || command.code == 0x04;
        badAddresses += relative != relativeIsShorter;
    }
    EXPECT_EQ(badAdds, 0) << "ADDs whose difference bytes are all zero";
    EXPECT_EQ(badAddresses, 0) << "copies whose address form is the longer one";
    EXPECT_EQ(literalPairs, 0) << "LITERALs right after a LITERAL";
}

class Level3Made : public testing::TestWithParam<Pair> {};

TEST_P(Level3Made, BothReadersGiveNew) {
    const Pair& pair = GetParam();
    const Made made = MakeAtLevel(pair.oldBytes, pair.newBytes, DELTA_SECTIONED_LEVEL);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
    // Has to come before LevelOf, which indexes into the header.
    ASSERT_GT(made.build.size(), s3::kNameAt);
    EXPECT_EQ(LevelOf(made.build), 3);

    ExpectBothGive(made.build, pair.oldBytes, pair.newBytes);
    // ExpectBothGive keeps its outcomes to itself, so the file is read once more for the table,
    // sections and commands that the next check needs.
    const s3::Outcome simple = s3::ReadLevel3Simply(made.build, pair.oldBytes);
    ExpectTheMakersChoices(simple);

    const Inspected inspected = Inspect(made.build);
    EXPECT_EQ(inspected.beforeLength, pair.oldBytes.size());
    EXPECT_EQ(inspected.afterLength, pair.newBytes.size());
    EXPECT_EQ(inspected.afterCrc, Crc(pair.newBytes));
    // The name that MakeAtLevel passes to the library for each file it makes.
    EXPECT_EQ(inspected.storedName, "new");
}

TEST_P(Level3Made, AWrongOldIsRefusedByBoth) {
    const Pair& pair = GetParam();
    const Made made = MakeAtLevel(pair.oldBytes, pair.newBytes, DELTA_SECTIONED_LEVEL);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
    Bytes wrong = pair.oldBytes;
    // One flipped bit at an unchanged length always changes a CRC-32, so the result cannot pass
    // for OLD. OLD must not be empty; each made pair has at least one byte.
    wrong[wrong.size() / 2] ^= 0x20;
    // If the flipped bit happened to turn OLD into NEW, the readers would rightly call it up to
    // date. One more byte gives it a length of its own.
    if (wrong == pair.newBytes)
        wrong.push_back(0);

    const Applied applied = Apply(made.build, wrong);
    EXPECT_EQ(applied.status, DELTA_OLD_MATCHES_NEITHER_IMAGE) << applied.result.text;
    EXPECT_EQ(s3::ReadLevel3Simply(made.build, wrong).status, s3::kOldMatchesNeither);
}

// The lambda names each test after its pair, so that a failure shows the pair's name in place of a
// number.
INSTANTIATE_TEST_SUITE_P(Pairs, Level3Made, testing::ValuesIn(MadePairs()),
                         [](const testing::TestParamInfo<Pair>& info) { return info.param.name; });

Pair FindMadePair(const std::string& name) {
    for (const Pair& pair : MadePairs()) {
        if (pair.name == name)
            return pair;
    }
    // ADD_FAILURE records the failure but does not return, so the caller goes on with an empty
    // pair.
    ADD_FAILURE() << "no pair " << name;
    return {};
}

// A section that its pieces shrink by less than a quarter is compressed again in pieces of 64 KiB,
// which a reader can uncompress at once; its property then holds 64 KiB only.
TEST(Level3Pieces, ASectionThatBarelyShrinksIsInPiecesOf64KiB) {
    const Pair pair = FindMadePair("BarelyShrinkingLiterals");
    const Made made = MakeAtLevel(pair.oldBytes, pair.newBytes, DELTA_SECTIONED_LEVEL);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
    const s3::Outcome read = s3::ReadLevel3Simply(made.build, pair.oldBytes);
    ASSERT_EQ(read.status, s3::kOk);
    const s3::TableEntry& literals = read.table[s3::kLiterals];
    EXPECT_EQ(literals.method, 1);
    // The first 3000 bytes of NEW are the whole of OLD and come from a copy, which leaves just the
    // 200000 drawn bytes as literals.
    EXPECT_EQ(literals.plainLength, 200000u);
    // Without this the property below would prove nothing: the small pieces are used only where
    // more than three quarters of the section remains after compression.
    EXPECT_GT(literals.storedLength * 4, literals.plainLength * 3);
    EXPECT_LT(literals.storedLength, literals.plainLength);
    EXPECT_EQ(literals.property, s3::PropertyFor(64u << 10));
    ExpectBothGive(made.build, pair.oldBytes, pair.newBytes);
}

// Code where every other byte of a stretch changed (a table of addresses that all moved) is one
// copy with differences, not literals between copies: a copy goes on through bytes of which
// fewer than half agree.
TEST(Level3Copies, GoOnThroughAStretchWhereEveryOtherByteChanged) {
    const Bytes oldBytes = RandomBytes(64 * 1024, 57);
    Bytes newBytes = oldBytes;
    // Adding 0x80 flips the top bit, so each of these 2000 bytes surely differs from OLD, while
    // the bytes between them still agree.
    for (size_t at = 20000; at < 24000; at += 2)
        newBytes[at] = static_cast<uint8_t>(newBytes[at] + 0x80);
    const Made made = MakeAtLevel(oldBytes, newBytes, DELTA_SECTIONED_LEVEL);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
    const s3::Outcome read = s3::ReadLevel3Simply(made.build, oldBytes);
    ASSERT_EQ(read.status, s3::kOk);
    // A maker that ended its copy in this stretch would have to write the changed bytes as
    // literals or start further copies; both this check and the next two would show it.
    EXPECT_TRUE(read.sections[s3::kLiterals].empty());
    ASSERT_EQ(read.commands.size(), 1u);
    EXPECT_EQ(read.commands[0].length, newBytes.size());
    ExpectBothGive(made.build, oldBytes, newBytes);
}

// Each cut and each changed byte of a file, applied by both readers: the same status, and the
// same bytes where both accept it. One file is the library's, whose small sections it stores as
// they are; the other is the worked example with every section in LZMA2.
TEST(Level3MadeDamaged, EveryCutAndChangedByteGivesBothTheSameStatus) {
    const Bytes oldText = ReadFileBytes(EXAMPLES_DIR "/old.txt");
    const Made made =
        MakeAtLevel(oldText, ReadFileBytes(EXAMPLES_DIR "/new.txt"), DELTA_SECTIONED_LEVEL);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
    // The sources hold their own copies of both byte strings, and each build goes with the OLD it
    // applies to.
    const std::vector<std::pair<Bytes, Bytes>> sources = {
        {made.build, oldText}, {WriteExample({1, 1, 1}).bytes, kExampleOld}};

    for (const auto& [build, oldBytes] : sources) {
        std::vector<std::pair<std::string, Bytes>> files;
        // A build of n bytes gives n - 1 cuts and 2n changed files. The cuts start at one byte, so
        // the empty file is not among them.
        for (size_t length = 1; length < build.size(); length++)
            files.push_back(
                {"cut to " + std::to_string(length), Bytes(build.begin(), build.begin() + length)});
        for (size_t at = 0; at < build.size(); at++) {
            // The lowest and the highest bit: the first makes a number or code one more or one
            // less, the second turns the continuation mark of a number on or off.
            for (const uint8_t change : {0x01, 0x80}) {
                Bytes changed = build;
                changed[at] ^= change;
                files.push_back(
                    {"byte " + std::to_string(at) + " ^ " + std::to_string(change), changed});
            }
        }
        for (const auto& [name, file] : files) {
            SCOPED_TRACE(testing::Message() << "file of " << build.size() << " bytes, " << name);
            // A change of the level to 2 makes a level-2 file, which the tests' reader does not
            // read.
            if (file.size() > 20 && LevelOf(file) == 2)
                continue;
            const Applied applied = Apply(file, oldBytes);
            const s3::Outcome simple = s3::ReadLevel3Simply(file, oldBytes);
            // The library's status values and the simple reader's are compared as plain numbers,
            // so the two sets must stay equal.
            EXPECT_EQ(applied.status, simple.status) << applied.result.text;
            if (applied.status == DELTA_OK && simple.status == s3::kOk) {
                EXPECT_TRUE(applied.bytes == simple.newBytes);
            }
            EXPECT_EQ(Inspect(file).status, s3::CheckLevel3Simply(file).status);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Files made by hand with every command form.

// Commands and the sections they use, with the NEW they make worked out beside them, so that
// neither reader is the source of the expectation.
class Script {
  public:
    // Only a reference is kept, so the bytes must outlive the script.
    explicit Script(const Bytes& old) : old_(old) {}

    Script& Literal(const Bytes& bytes, int lengthBytes = 0) {
        // The length, the literal bytes and the expected NEW grow together. end_ is left alone,
        // because a LITERAL does not move the point that relative copies count from.
        commands.push_back(0x01);
        Number(bytes.size(), lengthBytes);
        literals.insert(literals.end(), bytes.begin(), bytes.end());
        fresh.insert(fresh.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A COPY of `length` bytes from `from`, or an ADD of `differences` when they are given (even
    // when all zero).
    Script& Copy(bool relative, uint64_t from, uint64_t length, int numberBytes = 0) {
        // The null pointer marks a plain copy, which is different from an ADD of zeros: that one
        // has its own code and does use up difference bytes.
        return Copies(relative, from, length, nullptr, numberBytes);
    }
    Script& Add(bool relative, uint64_t from, const Bytes& differences, int numberBytes = 0) {
        return Copies(relative, from, differences.size(), &differences, numberBytes);
    }
    // END is added to the result only, so commands itself stays open and more steps may follow.
    Bytes Commands() const { return Join({commands, {0x00}}); }

    Bytes commands;
    Bytes differences;
    Bytes literals;
    // The NEW that the commands should make, worked out from OLD and the literals alone.
    Bytes fresh;

  private:
    Script& Copies(bool relative, uint64_t from, uint64_t length, const Bytes* adds,
                   int numberBytes) {
        // 02 or 04 for a copy or an ADD, and one more when the offset is absolute, since !relative
        // counts as 1.
        commands.push_back(static_cast<uint8_t>((adds != nullptr ? 0x04 : 0x02) + !relative));
        Number(length, numberBytes);
        // Taken before end_ is moved below, because the distance counts from the end of the
        // previous copy.
        const int64_t distance = static_cast<int64_t>(from) - static_cast<int64_t>(end_);
        Number(relative ? s3::Zigzag(distance) : from, numberBytes);
        // at() throws when a step reaches beyond OLD, so a badly written script fails here and
        // does not produce a wrong expectation. The cast keeps the sum modulo 256.
        for (uint64_t i = 0; i < length; i++)
            fresh.push_back(static_cast<uint8_t>(old_.at(from + i) + (adds ? (*adds)[i] : 0)));
        if (adds != nullptr)
            differences.insert(differences.end(), adds->begin(), adds->end());
        // A copy and an ADD both move this point, whether their offset was relative or absolute.
        end_ = from + length;
        return *this;
    }
    void Number(uint64_t value, int bytes) {
        // Zero asks for the shortest form; any other count pads the number to that many bytes. Ten
        // in three bytes is 8A 80 00, which has the same value as 0A.
        if (bytes == 0)
            s3::AppendNumber(&commands, value);
        else
            s3::AppendPaddedNumber(&commands, value, bytes);
    }

    const Bytes& old_;
    // Where the last copy or ADD ended in OLD; 0 before the first one.
    uint64_t end_ = 0;
};

struct HandMade {
    std::string name;
    Bytes old;
    // Run on a fresh Script over old when the test starts.
    std::function<void(Script&)> steps;
};

// gtest finds this overload by itself and prints the name, where it would otherwise dump the raw
// bytes of the struct.
void PrintTo(const HandMade& made, std::ostream* out) {
    *out << made.name;
}

constexpr bool kRelative = true;
constexpr bool kAbsolute = false;

std::vector<HandMade> HandMadeFiles() {
    const Bytes old = RandomBytes(100000, 61);
    return {
        {"TheExample", kExampleOld,
         [](Script& s) {
             // The ADD starts at 1 after a copy that ended at 10, so the distance written is -9,
             // the 0x11 of the documented file.
             s.Copy(kAbsolute, 0, 10).Literal(ToBytes("NEW")).Add(kRelative, 1, {0, 0xFF, 0, 0xFF});
         }},
        {"AbsoluteCopies", old,
         [](Script& s) {
             s.Copy(kAbsolute, 0, 100)
                 .Copy(kAbsolute, 99900, 100)  // up to OLD's last byte
                 .Copy(kAbsolute, 20000, 70000)
                 .Copy(kAbsolute, 5, 1)
                 .Copy(kAbsolute, 0, 100000);  // all of OLD
         }},
        {"RelativeCopies", old,
         [](Script& s) {
             // The distances written are 500, -510, 0, 99975, -99997 and 1. The fourth copy ends
             // exactly at OLD's end, and so does the last, as 8 + 99992 is 100000.
             s.Copy(kRelative, 500, 10)   // from E = 0
                 .Copy(kRelative, 0, 10)  // back to OLD's start
                 .Copy(kRelative, 10, 5)  // a distance of 0
                 .Copy(kRelative, 99990, 10)
                 .Copy(kRelative, 3, 4)  // far back
                 .Copy(kRelative, 8, 99992);
         }},
        {"Adds", old,
         [length = old.size()](Script& s) {
             // Relative and absolute ADDs take turns, so each relative one counts from the end of
             // an absolute one or from 0. The length is captured by value because old is gone by
             // the time the test runs.
             s.Add(kRelative, 100, RandomBytes(50, 62))
                 .Add(kAbsolute, 7, {0xFF, 0x01, 0x80})
                 .Add(kRelative, 0, RandomBytes(300, 63))
                 .Add(kAbsolute, 99999, {1})
                 .Add(kRelative, 40, {0, 0, 0})  // all zero: a reader still applies it
                 .Add(kAbsolute, 0, RandomBytes(length, 64));
         }},
        {"LiteralsBetweenCopies", old,
         [](Script& s) {
             // The leading LITERAL leaves the starting point at 0. The copy then ends at 30, and
             // since the two LITERALs do not move it, the next copy has a distance of 0; so has
             // the ADD from 35 after it.
             s.Literal(ToBytes("head"))
                 .Copy(kAbsolute, 10, 20)
                 .Literal({0x00})
                 .Literal(ToBytes("twice in a row"))
                 .Copy(kRelative, 30, 5)  // E stays where the copy ended across LITERALs
                 .Add(kRelative, 35, {1, 2})
                 .Literal(RandomBytes(5000, 65));
         }},
        {"OnlyLiterals", old, [](Script& s) { s.Literal(RandomBytes(3000, 66)); }},
        {"LongNumbers", old,
         [](Script& s) {
             // Ten bytes is the longest form a number may take. The copy near the end goes from
             // 99992 back to 1, a distance of -99991, whose zigzag form 199981 just needs the
             // three bytes it is given.
             s.Copy(kAbsolute, 12, 10, 10)
                 .Copy(kRelative, 0, 22, 10)
                 .Literal(ToBytes("padded"), 10)
                 .Add(kRelative, 60000, {5, 6, 7}, 10)
                 .Add(kAbsolute, 99990, {1, 1}, 10)
                 .Copy(kRelative, 1, 1, 3)
                 .Literal({0x41}, 3);
         }},
        // 21 bytes per byte of NEW and END: the most a commands section may hold.
        {"LongestCommandsForTheirLength", old,
         [](Script& s) {
             // Each copy makes one byte of NEW from one code byte and two numbers of ten bytes.
             // Fifty of them and END are 21 * 50 + 1, or 1051 bytes, exactly at the bound and
             // still to be accepted.
             for (uint64_t i = 0; i < 50; i++)
                 s.Copy(kAbsolute, 1000 * i, 1, 10);
         }},
        {"OneByteOld",
         {0x7F},
         [](Script& s) {
             // The sum 7F + 81 is 100, which wraps to 00, so NEW is 7F 00 42 7F. Both relative
             // steps go back by one byte, the whole of OLD.
             s.Copy(kAbsolute, 0, 1)
                 .Add(kRelative, 0, {0x81})
                 .Literal({0x42})
                 .Copy(kRelative, 0, 1);
         }},
    };
}

class Level3HandMade : public testing::TestWithParam<HandMade> {};

TEST_P(Level3HandMade, BothReadersGiveTheScriptsNew) {
    const HandMade& made = GetParam();
    // The script is filled once and its sections are then written under three mixes of methods, so
    // the expected NEW is the same for each.
    Script script(made.old);
    made.steps(script);
    for (const Methods& methods : std::vector<Methods>{{0, 0, 0}, {1, 1, 1}, {1, 0, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << "methods " << int(methods[0]) << int(methods[1]) << int(methods[2]));
        // The images come from the script's own NEW, so the lengths and CRCs in the file do not
        // depend on what either reader makes of the commands.
        const s3::WrittenFile written =
            WriteFile(s3::ImagesOf(made.old, script.fresh), script.Commands(), script.differences,
                      script.literals, methods);
        ExpectBothGive(written.bytes, made.old, script.fresh);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Level3HandMade, testing::ValuesIn(HandMadeFiles()),
                         [](const testing::TestParamInfo<HandMade>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// Damaged files: each kind of damage the page lists, one at a time, on the worked example.

struct Damage {
    std::string name;
    delta_status status;
    // The damage shows only against OLD: a listing, which reads without OLD, accepts the file.
    bool needsOld;
    // Called inside the test and not when the list is built, so that an EXPECT within it counts
    // for the test it belongs to.
    std::function<Bytes()> file;
    // What the readers are given as OLD. Only the cases about a wrong OLD replace it.
    Bytes old = kExampleOld;
};

void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

Bytes Changed(Bytes bytes, size_t at, uint8_t value) {
    // at() throws for an offset beyond the file, so a case with a wrong offset cannot quietly
    // leave the file whole.
    bytes.at(at) = value;
    return bytes;
}

Bytes Cut(Bytes bytes, size_t length) {
    // The length must not be more than the file has, since resize would then add zeros in place of
    // cutting.
    bytes.resize(length);
    return bytes;
}

// The example with other sections, and an AFTER length of `afterLength` (its CRC kept).
Bytes WithSections(const Bytes& commands, const Bytes& differences = kExampleDifferences,
                   const Bytes& literals = kExampleLiterals, uint32_t afterLength = 17,
                   const Methods& methods = {0, 0, 0}) {
    s3::Images images = s3::ImagesOf(kExampleOld, kExampleNew);
    // The commands can then be tried against a NEW declared shorter or longer than the 17 bytes
    // they make.
    images.afterLength = afterLength;
    return WriteFile(images, commands, differences, literals, methods).bytes;
}

Bytes WithCommands(const Bytes& commands, uint32_t afterLength = 17) {
    return WithSections(commands, kExampleDifferences, kExampleLiterals, afterLength);
}

// A table entry's field: 0 method, 1 property, 2 plain length, 10 stored length.
size_t EntryAt(const s3::WrittenFile& file, int section, size_t field) {
    // The sections are numbered from 0 in table order. For the example's literals, 60 + 2 * 18 +
    // 10 is 106, where the stored length starts.
    return file.tableAt + section * s3::kTableEntryLength + field;
}

std::vector<Damage> Damages() {
    // These helpers and copyAll are locals of this function, while the lambdas below run long
    // after it has returned. They must therefore capture by value.
    const auto example = [] { return WriteExample().bytes; };
    const auto example1 = [] { return WriteExample({1, 1, 1}); };
    // Takes the whole of OLD, so the copy ends at 10. The cases below put their fault after it,
    // where a reader has already carried out a valid command.
    const Bytes copyAll = Cmd(0x03, {10, 0});
    return {
        // The header, as at level 2.
        {"MagicDiffers", DELTA_NOT_A_BUILD_FILE, false, [=] { return Changed(example(), 5, 'x'); }},
        {"CompleteFlagZero", DELTA_INCOMPLETE_BUILD_FILE, false,
         [=] { return Changed(example(), 0, 0); }},
        {"LevelFour", DELTA_OTHER_FORMAT_LEVEL, false, [=] { return Changed(example(), 19, 4); }},

        // 1: a layout this reader does not know.
        {"HeaderByte21", DELTA_UNKNOWN_LAYOUT, false, [=] { return Changed(example(), 21, 1); }},
        {"HeaderByte24", DELTA_UNKNOWN_LAYOUT, false, [=] { return Changed(example(), 24, 0x80); }},
        {"HeaderByte36", DELTA_UNKNOWN_LAYOUT, false, [=] { return Changed(example(), 36, 1); }},
        {"MethodTwo", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             const s3::WrittenFile f = WriteExample();
             // Bit 1 stands for runs, which only the differences section may hold.
             return Changed(f.bytes, EntryAt(f, s3::kCommands, 0), 2);
         }},
        {"MethodFF", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             const s3::WrittenFile f = WriteExample();
             return Changed(f.bytes, EntryAt(f, s3::kLiterals, 0), 0xFF);
         }},
        {"Property41", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             const s3::WrittenFile f = example1();
             // The LZMA2 dictionary property runs from 0 to 40, so 41 is the first value without a
             // meaning.
             return Changed(f.bytes, EntryAt(f, s3::kDifferences, 1), 41);
         }},
        {"StoredWithAProperty", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             const s3::WrittenFile f = WriteExample();
             // Only an LZMA2 section has a property; a section stored as it is must have 0 there.
             return Changed(f.bytes, EntryAt(f, s3::kCommands, 1), 1);
         }},
        // The file's length still matches the stored lengths.
        {"StoredLengthAbovePlain", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             const s3::WrittenFile f = WriteExample();
             // The low byte of the stored length becomes 4 while the plain length stays 3. The
             // byte added next supplies the fourth, as the file would otherwise be refused as
             // truncated.
             Bytes bytes = Changed(f.bytes, EntryAt(f, s3::kLiterals, 10), 4);
             bytes.push_back('!');
             return bytes;
         }},
        {"PlainLengthBelowStored", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             const s3::WrittenFile f = WriteExample();
             // The plain length becomes 2 against a stored length of 3, which stays true to the
             // file's length.
             return Changed(f.bytes, EntryAt(f, s3::kLiterals, 2), 2);
         }},
        {"ByteAfterTheLastSection", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             return Join({example(), {0x00}});
         }},
        {"ByteAfterTheLastLzma2Section", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             return Join({example1().bytes, {0x00}});
         }},
        // Step 1 comes before step 2.
        {"UnknownLayoutBeforeTruncation", DELTA_UNKNOWN_LAYOUT, false,
         [=] { return Cut(Changed(example(), 21, 1), 50); }},

        // 2: truncated.
        {"CutInTheHeader", DELTA_BUILD_FILE_TRUNCATED, false, [=] { return Cut(example(), 36); }},
        {"CutInTheImageRecord", DELTA_BUILD_FILE_TRUNCATED, false,
         [=] { return Cut(example(), 50); }},
        {"CutBeforeTheName", DELTA_BUILD_FILE_TRUNCATED, false, [=] { return Cut(example(), 58); }},
        {"CutInTheName", DELTA_BUILD_FILE_TRUNCATED, false,
         [=] {
             // The name starts at 58, so 61 bytes leave nam without the zero that ends a name.
             return Cut(WriteExample({0, 0, 0}, "name").bytes, 61);
         }},
        {"CutInTheTable", DELTA_BUILD_FILE_TRUNCATED, false,
         [=] {
             const s3::WrittenFile f = WriteExample();
             // Thirty bytes into the table is inside its second entry, as each entry has 18.
             return Cut(f.bytes, f.tableAt + 30);
         }},
        {"CutInAStoredSection", DELTA_BUILD_FILE_TRUNCATED, false,
         [=] { return Cut(example(), 129); }},
        {"CutInAnLzma2Section", DELTA_BUILD_FILE_TRUNCATED, false,
         [=] {
             const s3::WrittenFile f = example1();
             return Cut(f.bytes, f.sectionAt[s3::kDifferences] + 2);
         }},

        // 3: a damaged section.
        {"Lzma2UnknownControlByte", DELTA_DAMAGED_SECTION, false,
         [=] {
             const s3::WrittenFile f = example1();
             // The first byte of an LZMA2 stream is a control byte. 00 ends the stream, 01 and 02
             // start uncompressed chunks and 80 upwards compressed ones, so 7F falls between the
             // valid values.
             return Changed(f.bytes, f.sectionAt[s3::kCommands], 0x7F);
         }},
        {"Lzma2WithoutItsEndMarker", DELTA_DAMAGED_SECTION, false,
         [=] {
             s3::WrittenFile f = example1();
             // The literals are the last section, and their stream ends with the marker 0x00.
             EXPECT_EQ(f.bytes.back(), 0x00);
             // The marker is removed and the stored length lowered by one to match. If only the
             // byte were removed, the file would be shorter than its table says and count as
             // truncated.
             f.bytes.pop_back();
             s3::PutLittleEndian(&f.bytes, EntryAt(f, s3::kLiterals, 10),
                                 f.storedLength[s3::kLiterals] - 1, 8);
             return f.bytes;
         }},
        {"Lzma2EndsBeforeItsStoredLength", DELTA_DAMAGED_SECTION, false,
         [=] {
             s3::WrittenFile f = example1();
             // The extra zero lands just after the commands stream's own end marker, and the
             // longer stored length makes it part of that section. The stream then ends one byte
             // too soon, while the sections after it still start in the right place.
             f.bytes.insert(f.bytes.begin() + f.sectionAt[s3::kDifferences], 0x00);
             s3::PutLittleEndian(&f.bytes, EntryAt(f, s3::kCommands, 10),
                                 f.storedLength[s3::kCommands] + 1, 8);
             return f.bytes;
         }},
        {"Lzma2UncompressesShort", DELTA_DAMAGED_SECTION, false,
         [=] {
             s3::WrittenFile f = example1();
             // The commands uncompress to 9 bytes, one fewer than the 10 now declared. The next
             // case declares 8.
             s3::PutLittleEndian(&f.bytes, EntryAt(f, s3::kCommands, 2), 10, 8);
             return f.bytes;
         }},
        {"Lzma2UncompressesLong", DELTA_DAMAGED_SECTION, false,
         [=] {
             s3::WrittenFile f = example1();
             s3::PutLittleEndian(&f.bytes, EntryAt(f, s3::kCommands, 2), 8, 8);
             return f.bytes;
         }},
        {"LiteralsBeyondTheAfterLength", DELTA_DAMAGED_SECTION, false,
         [=] { return WithSections(kExampleCommands, kExampleDifferences, Bytes(18, 'L')); }},
        {"DifferencesBeyondTheAfterLength", DELTA_DAMAGED_SECTION, false,
         [=] {
             // NEW has 17 bytes, and each difference byte goes into one byte of NEW, so 18 are too
             // many before any command is read.
             return WithSections(kExampleCommands, Bytes(18, 1), kExampleLiterals, 17, {1, 1, 1});
         }},
        {"CommandsBeyondTheirBound", DELTA_DAMAGED_SECTION, false,
         [=] {
             // The bound is 21 bytes for each byte of NEW and one for END, here 21 * 17 + 1, or
             // 358. The nine real bytes and the zeros after them make 359, one over.
             return WithSections(Join({kExampleCommands, Bytes(21 * 17 + 2 - 9, 0)}),
                                 kExampleDifferences, kExampleLiterals, 17, {1, 0, 0});
         }},
        // The sections are checked before OLD is looked at.
        {"DamagedSectionBeforeAWrongOld", DELTA_DAMAGED_SECTION, false,
         [=] {
             const s3::WrittenFile f = example1();
             return Changed(f.bytes, f.sectionAt[s3::kCommands], 0x7F);
         },
         ToBytes("9876543210")},

        // 4: OLD against the images.
        {"OldIsNeitherImage", DELTA_OLD_MATCHES_NEITHER_IMAGE, true, example,
         ToBytes("0123456780")},

        // 5: the commands.
        {"Code06", DELTA_UNKNOWN_CODE, false,
         [=] {
             // 05 is the highest code in use, so 06 is the nearest unknown one.
             return WithCommands(Join({copyAll, {0x06}}));
         }},
        {"CodeFF", DELTA_UNKNOWN_CODE, false,
         [=] {
             return WithCommands(Join({copyAll, {0xFF}}));
         }},
        {"ElevenByteNumber", DELTA_MALFORMED_COMMAND, false,
         [=] {
             // The value is only 3, but ten bytes in a row have their high bit set, so an eleventh
             // is needed to end the number. The last 00 is END.
             return WithCommands(Join({copyAll, Hex("01 83808080808080808080 00 00")}));
         }},
        {"NumberOf2To64", DELTA_MALFORMED_COMMAND, false,
         [=] {
             // Nine bytes of 80 carry 63 zero bits, and the 02 in the tenth stands for 2 shifted
             // by 63, which is 2 to the 64th, one more than 64 bits can hold.
             return WithCommands(Join({copyAll, Hex("01 80808080808080808002 00")}));
         }},
        {"LengthZero", DELTA_MALFORMED_COMMAND, false,
         [=] {
             return WithCommands(Join({copyAll, Cmd(0x01, {0}), {0x00}}));
         }},
        {"Length2To32", DELTA_MALFORMED_COMMAND, false,
         [=] {
             // The copy would also reach beyond OLD, but the length is judged on its own first, so
             // this is a malformed command.
             return WithCommands(Join({Cmd(0x02, {uint64_t{1} << 32, 0}), {0x00}}));
         }},
        {"CutAfterACode", DELTA_SECTION_OVERRUN, false,
         [=] {
             return WithCommands(Join({copyAll, {0x04}}));
         }},
        {"CutInsideALength", DELTA_SECTION_OVERRUN, false,
         [=] {
             // The high bit of 83 promises another byte, and the section ends there.
             return WithCommands(Join({copyAll, {0x01, 0x83}}));
         }},
        {"CutBeforeADistance", DELTA_SECTION_OVERRUN, false,
         [=] {
             return WithCommands(Join({copyAll, {0x04, 0x04}}));
         }},
        {"CutInsideADistance", DELTA_SECTION_OVERRUN, false,
         [=] {
             return WithCommands(Join({copyAll, {0x04, 0x04, 0x91}}));
         }},
        {"NoEnd", DELTA_SECTION_OVERRUN, false,
         [=] { return WithCommands(Cut(kExampleCommands, kExampleCommands.size() - 1)); }},
        {"NoCommandsAtAll", DELTA_SECTION_OVERRUN, false, [=] { return WithCommands({}); }},
        {"LiteralBeyondItsSection", DELTA_SECTION_OVERRUN, false,
         [=] {
             // The section holds three literals. NEW still has room for seven bytes after the
             // copy, so it is the section that runs out and not the AFTER length.
             return WithCommands(Join({copyAll, Cmd(0x01, {4}), {0x00}}));
         }},
        // An AFTER length of 18 leaves room for the ADD's fifth byte.
        {"AddBeyondItsSection", DELTA_SECTION_OVERRUN, false,
         [=] { return WithCommands(Hex("030A00 0103 040511 00"), 18); }},
        {"RelativeCopyBeforeZero", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             // No copy has been made yet, so the distance counts from 0 and leads to -1.
             return WithCommands(Join({Cmd(0x02, {1, s3::Zigzag(-1)}), {0x00}}));
         }},
        {"RelativeCopyPastOldsEnd", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             // The copy before it ended at OLD's end, so a distance of 0 leaves no byte to read.
             return WithCommands(Join({copyAll, Cmd(0x02, {1, 0}), {0x00}}));
         }},
        {"AbsoluteCopyPastOldsEnd", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             // Five bytes from 6 end at 11, one past OLD's ten.
             return WithCommands(Join({Cmd(0x03, {5, 6}), {0x00}}));
         }},
        // O + L wraps to 2 in 64 bits.
        {"AbsoluteCopyWrappingAround", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             // A check that only compares the sum with OLD's length would let this through, so a
             // reader has to test the offset before adding the length.
             return WithCommands(Join({Cmd(0x03, {4, ~uint64_t{0} - 1}), {0x00}}));
         }},
        {"RelativeCopyFarForward", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             // Added to the current end of 10, this distance is beyond the range of a signed
             // 64-bit number. The next case tries the other extreme.
             return WithCommands(Join({copyAll, Cmd(0x02, {1, s3::Zigzag(INT64_MAX)}), {0x00}}));
         }},
        {"RelativeCopyFarBack", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             return WithCommands(Join({copyAll, Cmd(0x02, {1, s3::Zigzag(INT64_MIN)}), {0x00}}));
         }},
        {"AddBeforeZero", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             return WithCommands(Join({Cmd(0x04, {4, s3::Zigzag(-1)}), {0x00}}));
         }},
        {"AbsoluteAddPastOldsEnd", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             return WithCommands(Join({Cmd(0x05, {4, 7}), {0x00}}));
         }},
        // The first fault met is the one reported.
        {"CopyOutsideOldBeforeAnUnknownCode", DELTA_COPY_OUTSIDE_OLD, false,
         [=] {
             return WithCommands(Join({Cmd(0x02, {1, s3::Zigzag(-1)}), {0x06}}));
         }},
        {"LiteralPastTheAfterLength", DELTA_RESULT_INVALID, false,
         [=] { return WithCommands(kExampleCommands, 12); }},
        {"CopyPastTheAfterLength", DELTA_RESULT_INVALID, false,
         [=] { return WithCommands(kExampleCommands, 5); }},
        {"BytesAfterEnd", DELTA_UNUSED_SECTION_BYTES, false,
         [=] {
             return WithCommands(Join({kExampleCommands, {0x00}}));
         }},
        {"DifferencesLeftOver", DELTA_UNUSED_SECTION_BYTES, false,
         [=] { return WithSections(kExampleCommands, Hex("00FF00FF01")); }},
        {"LiteralsLeftOver", DELTA_UNUSED_SECTION_BYTES, false,
         [=] {
             // The commands use three of the four literals, and the one left over is noticed only
             // after END.
             return WithSections(kExampleCommands, kExampleDifferences, ToBytes("NEWS"), 17,
                                 {1, 1, 1});
         }},

        // 6: the result against the AFTER length and CRC-32.
        {"ShortOfTheAfterLength", DELTA_RESULT_INVALID, false,
         [=] { return WithCommands(kExampleCommands, 18); }},
        {"WrongAfterCrc", DELTA_RESULT_INVALID, true,
         [=] {
             Bytes bytes = example();
             // Offset 50 is the first byte of the AFTER CRC. The commands still apply, so the
             // fault cannot show until NEW has been made from OLD.
             bytes[50] ^= 0x01;
             return bytes;
         }},

        // The differences as runs (method bit 1): the example's 00 FF 00 FF is 01 FF 01 FF.
        {"RunsOnTheCommandsSection", DELTA_UNKNOWN_LAYOUT, false,
         [=] {
             return WithSections(kExampleCommands, kExampleDifferences, kExampleLiterals, 17,
                                 {2, 0, 0});
         }},
        {"RunsEndingShortOfTheAdd", DELTA_SECTION_OVERRUN, false,
         [=] {
             // The one run gives 00 FF, two of the four bytes the ADD asks for.
             return WithSections(kExampleCommands, Hex("01FF"), kExampleLiterals, 17, {0, 2, 0});
         }},
        {"RunNumberCutShort", DELTA_SECTION_OVERRUN, false,
         [=] {
             return WithSections(kExampleCommands, Hex("01FF81"), kExampleLiterals, 17, {0, 2, 0});
         }},
        {"RunNumberTooLong", DELTA_MALFORMED_COMMAND, false,
         [=] {
             // The number has ten bytes, but the 02 in the last one stands for 2 to the 64th, so
             // the value does not fit in 64 bits.
             return WithSections(kExampleCommands,
                                 Hex("01FF"
                                     "FFFFFFFFFFFFFFFFFF02"
                                     "FF"),
                                 kExampleLiterals, 17, {0, 2, 0});
         }},
        // Zeros of the last run left over, and a run that no ADD reads.
        {"RunZerosLeftOver", DELTA_UNUSED_SECTION_BYTES, false,
         [=] {
             return WithSections(kExampleCommands, Hex("01FF01FF02"), kExampleLiterals, 17,
                                 {0, 2, 0});
         }},
        {"RunOfNoZerosLeftOver", DELTA_UNUSED_SECTION_BYTES, false,
         [=] {
             // The last run stands for no difference bytes at all. The section must still be used
             // up to its last byte, so an empty run counts as left over too.
             return WithSections(kExampleCommands, Hex("01FF01FF00"), kExampleLiterals, 17,
                                 {0, 2, 0});
         }},
        {"RunsAsBytesAreOtherBytes", DELTA_RESULT_INVALID, true,
         [=] {
             // Read as plain bytes, 01 FF 01 FF turns 1234 into 2143 where 1133 is wanted. The
             // length is right, so only the CRC can tell, and only with OLD at hand.
             return WithSections(kExampleCommands, Hex("01FF01FF"), kExampleLiterals, 17,
                                 {0, 0, 0});
         }},
    };
}

// The example with its differences as runs, stored and compressed, and with zeros at the end in a
// number of their own, applies to the same NEW from both readers.
TEST(Level3Example, DifferencesAsRunsApply) {
    struct Case {
        Bytes commands;
        Bytes runs;
        // 2 is runs stored as they are, 3 is the same runs in LZMA2.
        uint8_t method;
        // The expected NEW, from which the AFTER length and CRC of the file are made as well.
        Bytes fresh;
    };
    const std::vector<Case> cases = {
        {kExampleCommands, Hex("01FF01FF"), 2, kExampleNew},
        {kExampleCommands, Hex("01FF01FF"), 3, kExampleNew},
        // An ADD of 5 from P = 1: 00 FF 00 FF 00, the last zero a number alone.
        {Hex("030A00 0103 040511 00"), Hex("01FF01FF01"), 2, ToBytes("0123456789NEW11335")},
    };
    for (const Case& c : cases) {
        const Bytes file = WriteFile(s3::ImagesOf(kExampleOld, c.fresh), c.commands, c.runs,
                                     kExampleLiterals, {0, c.method, 0})
                               .bytes;
        uint8_t* applied = nullptr;
        size_t length = 0;
        delta_result result;
        ASSERT_EQ(delta_apply(file.data(), file.size(), kExampleOld.data(), kExampleOld.size(),
                              nullptr, &applied, &length, &result),
                  DELTA_OK)
            << result.text;
        // The bytes are copied and compared before the library's block is freed in the next line.
        EXPECT_TRUE(Bytes(applied, applied + length) == c.fresh);
        delta_free(applied);
        const s3::Outcome simple = s3::ReadLevel3Simply(file, kExampleOld);
        EXPECT_EQ(simple.status, 0u);
        EXPECT_TRUE(simple.newBytes == c.fresh);
    }
}

class Level3Damage : public testing::TestWithParam<Damage> {};

TEST_P(Level3Damage, BothReadersRefuseItWithTheSameStatus) {
    const Damage& damage = GetParam();
    const Bytes file = damage.file();

    const Applied applied = Apply(file, damage.old);
    EXPECT_EQ(applied.status, damage.status) << applied.result.text;
    EXPECT_EQ(applied.result.status, damage.status);
    // A refusal must come with an explanation: a report flag, a text that is not empty, and no
    // block for the caller to free.
    EXPECT_NE(applied.result.report, 0);
    EXPECT_NE(applied.result.text[0], '\0');
    EXPECT_FALSE(applied.gotBlock);
    EXPECT_EQ(s3::ReadLevel3Simply(file, damage.old).status, damage.status);

    // A listing has no OLD to compare or to build NEW from, so the faults that need one must pass
    // unnoticed there. The rest must give the same status as an apply.
    const delta_status withoutOld = damage.needsOld ? DELTA_OK : damage.status;
    const Inspected inspected = Inspect(file);
    EXPECT_EQ(inspected.status, withoutOld) << inspected.result.text;
    if (withoutOld != DELTA_OK) {
        EXPECT_NE(inspected.result.report, 0);
    }
    EXPECT_EQ(s3::CheckLevel3Simply(file).status, withoutOld);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Level3Damage, testing::ValuesIn(Damages()),
                         [](const testing::TestParamInfo<Damage>& info) {
                             // The name of the damage becomes part of the test's name, so the
                             // names in Damages must differ from one another.
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// The default level stays 2.

TEST(Level3Choices, TheDefaultIsStillLevel2) {
    const Bytes oldBytes = ReadFileBytes(EXAMPLES_DIR "/old.txt");
    const Bytes newBytes = ReadFileBytes(EXAMPLES_DIR "/new.txt");
    const Made plain = Make(oldBytes, newBytes);
    ASSERT_EQ(plain.status, DELTA_OK) << plain.result.text;
    // Keeps LevelOf within the build.
    ASSERT_GT(plain.build.size(), kHeaderLength);
    EXPECT_EQ(LevelOf(plain.build), 2);
    // Level 0 stands for no choice and must give the very file that Make gives, as must 2 when it
    // is asked for by name.
    for (const int level : {0, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Made made = MakeAtLevel(oldBytes, newBytes, level);
        ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
        EXPECT_TRUE(made.build == plain.build);
    }
}

TEST(Level3Choices, OtherLevelsAreRefused) {
    const Bytes some = ToBytes("some bytes");
    // One level below the two accepted ones, one above them, and a negative number. OLD and NEW
    // are valid, so the level is the one thing to refuse.
    for (const int level : {1, 4, -1}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Made made = MakeAtLevel(some, some, level);
        EXPECT_EQ(made.status, DELTA_UNKNOWN_MAKE_LEVEL);
        EXPECT_EQ(made.result.status, DELTA_UNKNOWN_MAKE_LEVEL);
        EXPECT_FALSE(made.gotBlock);
    }
}

}  // namespace
