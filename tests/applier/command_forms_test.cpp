// Every command form as the interpreter carries it out: the encodings of the format's examples,
// longer forms than needed, lengths of 0, repeated and overlapping MATCH ranges, DATA in chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "applier/interpret_commands.h"
#include "applier/replace_target.h"
#include "common/crc32.h"
#include "common/dos.h"
#include "support/build_file_bytes.h"
#include "support/host_faults.h"
#include "support/test_run.h"

using namespace delta;

namespace {

struct Interpreted {
    Status status;
    Bytes output;
    OutputTally tally;
    uint32_t left;    // bytes of the stream not read
    std::string err;  // what was reported
};

// Runs `commands` up to END into `stream`, which the caller opens, closes and reads back.
Interpreted RunInto(FILE* stream, Bytes commands, const Bytes& oldBytes, uint32_t afterLength) {
    BuildCursor cursor;
    SetBuildCursor(&cursor, commands.data(), static_cast<uint32_t>(commands.size()));
    FileImage old = {const_cast<uint8_t*>(oldBytes.data()), static_cast<uint32_t>(oldBytes.size()),
                     false};
    ImageRecord image{};
    image.afterLength = afterLength;
    Bytes scratch(kScratchSize);
    Interpreted r{};
    BeginCapture();
    r.status =
        InterpretCommands(&cursor, {ConsoleRun(), &old, &image, scratch.data()}, stream, &r.tally);
    r.err = EndCapture().err;
    r.left = cursor.remaining;
    return r;
}

Interpreted Interpret(Bytes commands, const Bytes& oldBytes, uint32_t afterLength) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    Interpreted r = RunInto(stream, std::move(commands), oldBytes, afterLength);
    fclose(stream);
    r.output.assign(text, text + size);
    free(text);
    return r;
}

Bytes Slice(const Bytes& bytes, size_t offset, size_t length) {
    return Bytes(bytes.begin() + offset, bytes.begin() + offset + length);
}

const Bytes& LargeOld() {
    // Large enough for the example offsets of 24 and 32 bits.
    static const Bytes old = RandomBytes(19'100'000, 11);
    return old;
}

struct FormCase {
    const char* name;
    Bytes commands;  // END follows
    Bytes expected;
};

TEST(CommandForms, TheFormatsExampleEncodingsYieldTheirBytes) {
    const Bytes& old = LargeOld();
    const Bytes three = RandomBytes(3, 1), thousand = RandomBytes(1000, 2);
    const Bytes seventy = RandomBytes(70'000, 3);
    const std::vector<FormCase> cases = {
        {"DATA of 3", Join({Raw({0x82}), three}), three},
        {"DATA of 1,000", Join({Raw({0x33, 0xE8}), thousand}), thousand},
        {"DATA of 70,000", Join({Raw({0x05, 0x70, 0x11, 0x01, 0x00}), seventy}), seventy},
        {"MATCH 10 at 4,660", Raw({0x49, 0x34, 0x12}), Slice(old, 4660, 10)},
        {"MATCH 10 at 1,193,046", Raw({0xC9, 0x12, 0x56, 0x34}), Slice(old, 1193046, 10)},
        {"MATCH 300 at 1,193,046", Raw({0x11, 0x12, 0x56, 0x34, 0x2C}), Slice(old, 1193046, 300)},
        {"MATCH 300 at 19,088,743", Raw({0x21, 0x67, 0x45, 0x23, 0x01, 0x2C}),
         Slice(old, 19088743, 300)},
        {"MATCH 5,000 at 0", Raw({0x07, 0, 0, 0, 0, 0x88, 0x13}), Slice(old, 0, 5000)},
        {"END alone", {}, {}},
    };
    for (const FormCase& c : cases) {
        const Interpreted r = Interpret(Join({c.commands, Raw({kEndCode})}), old,
                                        static_cast<uint32_t>(c.expected.size()));
        EXPECT_EQ(r.status, 0u) << c.name;
        EXPECT_EQ(r.output, c.expected) << c.name;
        EXPECT_EQ(r.tally.written, c.expected.size()) << c.name;
        EXPECT_EQ(r.tally.crc, Crc32Block(c.expected.data(), c.expected.size())) << c.name;
    }
}

TEST(CommandForms, LongerFormsZeroLengthsAndRepeatedRangesMeanWhatTheySay) {
    const Bytes old = RandomBytes(70'000, 12);
    const Bytes abc = ToBytes("abc");
    const std::vector<FormCase> cases = {
        {"MATCH in the 0x08 form", Raw({0x08, 0x10, 0, 0, 0, 9, 0, 0, 0}), Slice(old, 16, 9)},
        {"MATCH of 5 in the 0x07 form", Raw({0x07, 0x10, 0, 0, 0, 5, 0}), Slice(old, 16, 5)},
        {"MATCH in the 0x20 form", Raw({0x20, 0x10, 0, 0, 0, 8}), Slice(old, 16, 8)},
        {"MATCH in the 0x10 form", Raw({0x10, 0, 0x10, 0, 8}), Slice(old, 16, 8)},
        {"DATA in the 0x04 and 0x05 forms",
         Join({Raw({0x04, 3, 0}), abc, Raw({0x05, 3, 0, 0, 0}), abc, Raw({0x30, 3}), abc}),
         Join({abc, abc, abc})},
        {"every length 0",
         Raw({0x30, 0, 0x04, 0, 0, 0x05, 0,    0, 0, 0, 0x07, 1,    0, 0, 0, 0, 0, 0x08, 1,  0,
              0,    0, 0,    0, 0, 0,    0x10, 0, 1, 0, 0,    0x20, 1, 0, 0, 0, 0, 0x80, 'z'}),
         ToBytes("z")},
        {"overlapping and repeated MATCH ranges",
         Join({MatchCommand(100, 50), MatchCommand(120, 50), MatchCommand(100, 50),
               Raw({0x40, 0, 0})}),
         Join({Slice(old, 100, 50), Slice(old, 120, 50), Slice(old, 100, 50), Slice(old, 0, 1)})},
        {"MATCH up to the last byte of OLD, and of length 0 at its end",
         Join({MatchCommand(69'990, 10), Raw({0x07, 0x70, 0x11, 0x01, 0, 0, 0})}),
         Slice(old, 69'990, 10)},
        {"DATA of 65,535 in the 0x04 form", Join({Raw({0x04, 0xFF, 0xFF}), Slice(old, 0, 65535)}),
         Slice(old, 0, 65535)},
    };
    for (const FormCase& c : cases) {
        const Interpreted r = Interpret(Join({c.commands, Raw({kEndCode})}), old,
                                        static_cast<uint32_t>(c.expected.size()));
        EXPECT_EQ(r.status, 0u) << c.name;
        EXPECT_EQ(r.output, c.expected) << c.name;
    }
}

TEST(CommandForms, LongDataGoesOutInChunksOf65535Bytes) {
    const Bytes data = RandomBytes(65'536 * 2, 13);
    struct Case {
        uint32_t length;
        uint32_t writes;
    };
    for (const Case& c : {Case{65'536, 2}, Case{65'535, 1}, Case{131'071, 3}, Case{0, 0}}) {
        Bytes header = {0x05, 0, 0, 0, 0};
        PutLe32(header.data() + 1, c.length);
        const Bytes expected = Slice(data, 0, c.length);
        ClearHostFault();
        const Interpreted r = Interpret(Join({header, expected, Raw({kEndCode})}), {1}, c.length);
        EXPECT_EQ(HostCallCount(HostCall::StreamWrite), c.writes) << c.length;
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.output, expected);
    }
}

TEST(CommandForms, NothingAfterEndIsRead) {
    const Interpreted r = Interpret(Raw({0x80, 'q', kEndCode, 0x00, 0x0F, 0x05}), {1}, 1);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.output, ToBytes("q"));
    EXPECT_EQ(r.left, 3u);
}

// The temporary file's stream, with its buffer of kTemporaryBufferSize bytes: blocks that fit its
// room, that fill it exactly, that overrun it and that pass it by must all be in the CRC once, in
// their order, as they are in the file.
Interpreted InterpretIntoFile(Bytes commands, const Bytes& oldBytes, uint32_t afterLength) {
    ScratchDir dir;
    FILE* stream;
    EXPECT_EQ(StreamCreateExclusive(dir.Path("t").c_str(), &stream), 0);
    std::vector<char> buffer(kTemporaryBufferSize);
    StreamSetBuffer(stream, buffer.data(), buffer.size());
    Interpreted r = RunInto(stream, std::move(commands), oldBytes, afterLength);
    EXPECT_EQ(StreamClose(stream), 0);
    r.output = ReadFileBytes(dir.Path("t"));
    return r;
}

TEST(CommandForms, EveryBlockIsSummedOnceWhereverTheStreamBufferStands) {
    const uint32_t room = kTemporaryBufferSize;
    const Bytes old = RandomBytes(2 * room + 200'000, 12);
    // Lengths chosen against a buffer of `room` bytes, from the first write on: fill all but one
    // byte, fill exactly, write into a full buffer, pass it by, overrun what is left.
    const uint32_t lengths[] = {1,        room - 2, 1,        5,       room,
                                room + 1, 2 * room, room - 9, 100'000, 17,
                                3,        room - 1, 40'000,   17,      1};
    Bytes commands;
    Bytes expected;
    uint32_t offset = 0;
    for (size_t i = 0; i < std::size(lengths); i++) {
        const uint32_t length = lengths[i];
        // Every other block is DATA, so that the scratch buffer's bytes are summed too.
        const Bytes bytes = Slice(old, offset, length);
        if (i % 2 == 0)
            commands = Join({commands, MatchCommand(offset, length)});
        else
            commands = Join({commands, DataCommand(bytes)});
        expected = Join({expected, bytes});
        offset = (offset + 7919) % 100'000;
    }
    commands.push_back(kEndCode);
    const Interpreted r = InterpretIntoFile(commands, old, static_cast<uint32_t>(expected.size()));
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.tally.written, expected.size());
    EXPECT_EQ(r.tally.crc, Crc32Block(expected.data(), expected.size()));
    // The last block (1 byte) would go past an AFTER length 1 shorter and stops the run. The CRC
    // it reports is that of everything before it, part of which is still in the buffer.
    const uint32_t before = static_cast<uint32_t>(expected.size() - 1);
    const Interpreted stopped = InterpretIntoFile(commands, old, before);
    EXPECT_EQ(stopped.status, 10613u);
    char actual[64];
    snprintf(actual, sizeof actual, "ACTUAL   CRC = 0x%08X", Crc32Block(expected.data(), before));
    EXPECT_NE(stopped.err.find(actual), std::string::npos) << stopped.err;
}

}  // namespace
