// Commands inflated a piece at a time on their own thread end exactly as one uncompress call over
// the same block: the same result code, count and bytes, for sound streams and damaged ones.
#include "applier/command_feed.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/build_file_bytes.h"
#include "support/test_support.h"

using namespace delta;

namespace {

// Packs `data` into one zlib stream with a single deflate call. A dictionary must be set between
// deflateInit and the first deflate; the stream's header then names it, and a plain uncompress
// call cannot supply it.
Bytes Deflate(const Bytes& data, const Bytes& dictionary = {}) {
    z_stream stream = {};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    if (!dictionary.empty())
        deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // Asked for after the dictionary is set, the bound leaves room for the whole stream, so one
    // Z_FINISH call reaches Z_STREAM_END.
    Bytes out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Several pieces' worth of bytes that compress, with runs and without.
Bytes Sample() {
    const Bytes noise = RandomBytes(900000, 91);
    Bytes sample;
    // Each 7000 bytes open with 300 of 'z'; the rest are letters picked by the noise, with `% 12`
    // keeping the index within the 12 letters.
    for (size_t i = 0; i < noise.size(); i++)
        sample.push_back(i % 7000 < 300 ? 'z' : "etaoinshrdlu"[noise[i] % 12]);
    return sample;
}

// What one way of inflating gave. After a failure the count is 0 and the bytes are empty, so
// whatever partial output was left in the block is not compared.
struct Outcome {
    int result;
    uint32_t produced;
    Bytes bytes;
};

Outcome ByUncompress(const Bytes& input, uint32_t room) {
    Bytes block(room);
    // Goes in as the block's capacity and comes back as the count of bytes written.
    uLongf produced = room;
    const int result = uncompress(block.data(), &produced, input.data(), input.size());
    block.resize(result == Z_OK ? produced : 0);
    return {result, result == Z_OK ? static_cast<uint32_t>(produced) : 0, block};
}

Outcome ByFeed(const Bytes& input, uint32_t room) {
    Bytes block(room);
    CommandFeed feed;
    EXPECT_TRUE(StartCommandFeed(&feed, input.data(), static_cast<uint32_t>(input.size()),
                                 block.data(), room));
    // A reader that asks for everything gets it, or the stream's end.
    const uint32_t seen = AwaitFeed(&feed, room);
    EXPECT_TRUE(seen == room || FeedEnded(feed));
    EXPECT_LE(seen, room);
    uint32_t produced;
    const int result = FinishCommandFeed(&feed, &produced);
    // Compared before a failure's count is turned into 0, so the two counts must agree for damaged
    // streams too.
    EXPECT_EQ(FeedProduced(feed), produced);
    // Resized only once the feed is finished, since the feed was given this storage to inflate
    // into.
    block.resize(result == Z_OK ? produced : 0);
    return {result, result == Z_OK ? produced : 0, block};
}

TEST(CommandFeed, EndsAsOneUncompressCallWould) {
    const Bytes sample = Sample();
    const Bytes packed = Deflate(sample);
    const uint32_t size = static_cast<uint32_t>(sample.size());
    // Takes the bytes by value, so `packed` stays sound for the other cases.
    auto with = [](Bytes bytes, size_t at, uint8_t flip) {
        bytes[at] ^= flip;
        return bytes;
    };
    struct Case {
        std::string what;
        Bytes input;
        uint32_t room;
    };
    // Cutting 10 bytes removes the 4-byte Adler-32 and the last 6 bytes of deflated data. Flipping
    // the last byte damages only that checksum, so the mismatch shows after all the data has
    // inflated. Flipping 0x08 in the first byte turns 0x78 into 0x70, which no longer names the
    // deflate method.
    const std::vector<Case> cases = {
        {"sound, into a block of its size", packed, size},
        {"sound, into a larger block", packed, size + 1000},
        {"sound, into a block one byte short", packed, size - 1},
        {"sound, into a block of one piece", packed, 256u << 10},
        {"sound, with bytes after its end", Join({packed, RandomBytes(50, 92)}), size},
        {"cut short", Bytes(packed.begin(), packed.end() - 10), size},
        {"cut short, into a block too small", Bytes(packed.begin(), packed.end() - 10), size / 2},
        {"its check damaged", with(packed, packed.size() - 1, 1), size},
        {"damaged midway", with(packed, packed.size() / 2, 0x5A), size},
        {"damaged in its header", with(packed, 0, 0x08), size},
        {"needing a dictionary", Deflate(sample, Bytes(100, 'x')), size},
        {"empty", {}, size},
        {"tiny", Deflate(Bytes{'a'}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome expected = ByUncompress(c.input, c.room);
        const Outcome fed = ByFeed(c.input, c.room);
        EXPECT_EQ(fed.result, expected.result);
        EXPECT_EQ(fed.produced, expected.produced);
        EXPECT_TRUE(fed.bytes == expected.bytes);
    }
}

}  // namespace
