// Reading a build file without OLD through delta_inspect: its fields, its commands in order, and
// what it still tells of a file it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/api_test_support.h"
#include "delta.h"
#include "support/test_support.h"

namespace {

using namespace api_test;

struct Walk {
    std::vector<delta_command> commands;
    size_t stopAfter = 0;  // 0: never stop
};

// Copies the command, then asks for a stop once `stopAfter` commands are held: with 3, the third
// is still recorded and the call for it returns 1.
int Record(void* context, const delta_command* command) {
    auto* walk = static_cast<Walk*>(context);
    walk->commands.push_back(*command);
    return walk->stopAfter != 0 && walk->commands.size() == walk->stopAfter ? 1 : 0;
}

class ApiInspect : public testing::TestWithParam<Pair> {};

TEST_P(ApiInspect, FieldsAndCommandsAreWhatWasMade) {
    const Pair& pair = GetParam();
    // Both halves are non-zero and differ, 21199 for the date and 28079 for the time, so a stamp
    // that was dropped or had its halves swapped would show.
    const delta_date_time stamp = {static_cast<uint16_t>(15 | 6 << 5 | 41 << 9),
                                   static_cast<uint16_t>(15 | 45 << 5 | 13 << 11)};
    const Made made = Make(pair.oldBytes, pair.newBytes, "some/dir/new.bin", &stamp);
    ASSERT_EQ(made.status, DELTA_OK) << made.result.text;
    const Bytes& build = made.build;

    Walk walk;
    delta_build_info* info = nullptr;
    delta_result result;
    ASSERT_EQ(delta_inspect(build.data(), build.size(), nullptr, &info, Record, &walk, &result),
              DELTA_OK)
        << result.text;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->complete, 1);
    EXPECT_EQ(info->maker_version, static_cast<uint32_t>(DELTA_MAKER_VERSION));
    // The number itself is pinned beside the constant, so changing DELTA_MAKER_VERSION fails here
    // although the line above still passes.
    EXPECT_EQ(info->maker_version, 96280u);
    EXPECT_EQ(info->level, DELTA_FORMAT_LEVEL);
    EXPECT_EQ(info->stored_length, build.size() - kHeaderLength);
    // A zero in this header field means the commands are stored uncompressed, and their length is
    // then the stored length.
    const uint32_t inflated = Le32(build, kInflatedLengthAt);
    EXPECT_EQ(info->compressed, inflated != 0 ? 1 : 0);
    EXPECT_EQ(info->commands_length, inflated != 0 ? inflated : info->stored_length);
    EXPECT_EQ(info->before_length, pair.oldBytes.size());
    EXPECT_EQ(info->before_crc, Crc(pair.oldBytes));
    EXPECT_EQ(info->after_length, pair.newBytes.size());
    EXPECT_EQ(info->after_crc, Crc(pair.newBytes));
    EXPECT_EQ(info->after_date_time.date, stamp.date);
    EXPECT_EQ(info->after_date_time.time, stamp.time);
    EXPECT_STREQ(info->stored_name, "some/dir/new.bin");
    EXPECT_EQ(info->data_bytes + info->match_bytes, info->after_length);

    // The walk: every command in order, each where the ones before it end.
    EXPECT_EQ(walk.commands.size(), info->data_commands + info->match_commands);
    // `at` is the running end of the commands so far: after lengths 10 and 5, the commands must
    // have told 0 and 10, and the sum 15 must be the length of NEW. This rules out gaps and
    // overlaps.
    uint64_t at = 0, dataBytes = 0, dataCommands = 0;
    for (const delta_command& command : walk.commands) {
        EXPECT_EQ(command.at, at);
        EXPECT_GT(command.length, 0u);
        at += command.length;
        if (command.kind == DELTA_COMMAND_DATA) {
            dataCommands++;
            dataBytes += command.length;
            EXPECT_EQ(command.offset, 0u);
        } else {
            EXPECT_EQ(command.kind, DELTA_COMMAND_MATCH);
            // Widened to 64 bits before adding, so that an offset near the top of 32 bits cannot
            // wrap round and pass as lying inside OLD.
            EXPECT_LE(uint64_t{command.offset} + command.length, info->before_length);
        }
    }
    EXPECT_EQ(at, info->after_length);
    EXPECT_EQ(dataCommands, info->data_commands);
    EXPECT_EQ(dataBytes, info->data_bytes);
    delta_free(info);
}

// The pair's name becomes part of the test's name, so names in Pairs() must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pairs, ApiInspect, testing::ValuesIn(Pairs()),
                         [](const testing::TestParamInfo<Pair>& info) { return info.param.name; });

TEST(ApiInspectWalk, NonZeroFromTheCallbackStopsTheWalk) {
    const Pair pair = Pairs()[1];
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK);
    Walk whole;
    delta_build_info* info = nullptr;
    ASSERT_EQ(delta_inspect(made.build.data(), made.build.size(), nullptr, &info, Record, &whole,
                            nullptr),
              DELTA_OK);
    delta_free(info);
    // The uninterrupted walk must be longer than the stop at 3, or the second walk could end there
    // by itself and prove nothing.
    ASSERT_GT(whole.commands.size(), 4u);

    Walk stopped;
    stopped.stopAfter = 3;
    // The pointer still holds the block freed above; cleared, it cannot be mistaken for a new one
    // or freed twice.
    info = nullptr;
    delta_result result;
    const delta_status status = delta_inspect(made.build.data(), made.build.size(), nullptr, &info,
                                              Record, &stopped, &result);
    // The returned status and the one in the result must agree; which status a stopped walk gives
    // is not fixed here.
    EXPECT_EQ(status, result.status);
    ASSERT_EQ(stopped.commands.size(), 3u);
    // Compares the structs byte for byte, so both walks must have filled all the fields alike, not
    // only the kinds and lengths.
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(memcmp(&stopped.commands[i], &whole.commands[i], sizeof(delta_command)), 0);
    delta_free(info);
}

TEST(ApiInspectWalk, NoDateTimeGivenIsStoredAsUnknown) {
    const Pair pair = Pairs()[0];
    const Made made = Make(pair.oldBytes, pair.newBytes, "new", nullptr);
    ASSERT_EQ(made.status, DELTA_OK);
    delta_build_info* info = nullptr;
    // With no callback the fields are still filled, without a walk of the commands.
    ASSERT_EQ(delta_inspect(made.build.data(), made.build.size(), nullptr, &info, nullptr, nullptr,
                            nullptr),
              DELTA_OK);
    EXPECT_EQ(info->after_date_time.date, 0);
    EXPECT_EQ(info->after_date_time.time, 0);
    delta_free(info);
}

// A sound header of a file that is refused is still told.
TEST(ApiInspectWalk, RefusedHeaderIsStillFilled) {
    const Pair pair = Pairs()[0];
    const Made made = Make(pair.oldBytes, pair.newBytes);
    ASSERT_EQ(made.status, DELTA_OK);
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
        delta_status status;
        int complete;
        uint16_t level;
    };
    // Each case overwrites a single byte of a good build file: 0 at byte 0 takes away the complete
    // mark, and 4 at byte 19 makes the level read as 4. The last three columns are what must then
    // be told.
    const Case cases[] = {
        {"incomplete", 0, 0, DELTA_INCOMPLETE_BUILD_FILE, 0, DELTA_FORMAT_LEVEL},
        {"other level", 19, 4, DELTA_OTHER_FORMAT_LEVEL, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes build = made.build;
        build[c.at] = c.value;
        Walk walk;
        delta_build_info* info = nullptr;
        delta_result result;
        EXPECT_EQ(delta_inspect(build.data(), build.size(), nullptr, &info, Record, &walk, &result),
                  c.status);
        EXPECT_EQ(result.status, c.status);
        // A refusal must also carry a report number and a text, not just a status.
        EXPECT_NE(result.report, 0);
        EXPECT_NE(result.text[0], '\0');
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->complete, c.complete);
        EXPECT_EQ(info->level, c.level);
        EXPECT_EQ(info->maker_version, 96280u);
        EXPECT_EQ(info->stored_length, build.size() - kHeaderLength);
        EXPECT_EQ(info->compressed, 0);
        // The refusal comes before the first command, so the callback is not called.
        EXPECT_TRUE(walk.commands.empty());
        // The block belongs to the caller even when the file was refused.
        delta_free(info);
    }
}

}  // namespace
