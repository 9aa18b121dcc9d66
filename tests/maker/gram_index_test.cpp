// The chains sorted by several builders are those of one.
#include "maker/gram_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/test_support.h"

using namespace delta;

namespace {

struct LinkedIndex {
    std::vector<GramSlot> slots;
    std::vector<uint32_t> positions;
    Repeats repeats;
};

LinkedIndex Link(const Bytes& old, uint32_t gramLength, uint32_t headBits, uint32_t builders) {
    LinkedIndex linked;
    linked.slots.resize(SlotBytes(headBits) / sizeof(GramSlot));
    linked.positions.resize(GramCount(static_cast<uint32_t>(old.size()), gramLength));
    linked.repeats = {};
    std::vector<GramSlot> spare((builders - 1) * linked.slots.size());
    const GramIndex index = {gramLength, headBits, linked.slots.data(), linked.positions.data(),
                             nullptr};
    LinkGramIndex({old.data(), static_cast<uint32_t>(old.size()), &index, builders, spare.data(),
                   &linked.repeats, nullptr});
    return linked;
}

bool SameSlot(GramSlot a, GramSlot b) {
    return a.start == b.start && a.marks == b.marks;
}

// Random bytes with stretches of zeros and of 0xAA, one reaching over the boundary of the shares
// of every builder count tried, so that stretches are seen from both sides.
Bytes OldWithStretches(size_t size) {
    Bytes old = RandomBytes(size, 17);
    // From `before` bytes ahead of `at` (or the start) to `after` bytes past it (or the end).
    const auto fill = [&](size_t at, size_t before, size_t after, uint8_t value) {
        std::fill(old.begin() + (at > before ? at - before : 0),
                  old.begin() + std::min(size, at + after), value);
    };
    for (uint32_t shares : {2u, 3u, 4u})
        fill(size / shares, 40, 40, 0);
    fill(size / 4 * 3, 10, 290, 0xAA);
    fill(size, 60, 0, 0);
    return old;
}

TEST(GramIndex, SharesLinkWhatOneBuilderLinks) {
    struct Case {
        const char* what;
        Bytes old;
        uint32_t headBits;
    };
    Bytes fewDistinct = RandomBytes(200000, 5);
    for (uint8_t& byte : fewDistinct)
        byte &= 1;  // long chains, and every slot met in every share
    // Chains in the lowest and the top share only.
    Bytes copied = RandomBytes(40000, 6);
    std::copy(copied.begin(), copied.begin() + 100, copied.end() - 100);
    const Case cases[] = {
        {"random with stretches", OldWithStretches(300000), 12},
        {"two byte values", fewDistinct, 8},
        {"shares of a few grams, most slots empty", OldWithStretches(150), 16},
        {"the lowest share's bytes again at the top", copied, 16},
    };
    for (const Case& c : cases) {
        for (uint32_t gramLength : {kMinMatch, kLongGram}) {
            const LinkedIndex one = Link(c.old, gramLength, c.headBits, 1);
            for (uint32_t builders = 2; builders <= kMostBuilders; builders++) {
                SCOPED_TRACE(testing::Message() << c.what << ", grams of " << gramLength << ", "
                                                << builders << " builders");
                const LinkedIndex shared = Link(c.old, gramLength, c.headBits, builders);
                EXPECT_TRUE(
                    std::equal(one.slots.begin(), one.slots.end(), shared.slots.begin(), SameSlot));
                EXPECT_EQ(one.positions, shared.positions);
                EXPECT_TRUE(std::equal(one.repeats.longest, one.repeats.longest + 256,
                                       shared.repeats.longest));
                EXPECT_TRUE(
                    std::equal(one.repeats.start, one.repeats.start + 256, shared.repeats.start));
            }
        }
    }
    // The stretches themselves, found by one builder.
    const Bytes old = OldWithStretches(300000);
    const LinkedIndex one = Link(old, kMinMatch, 12, 1);
    EXPECT_EQ(one.repeats.longest[0xAA], 300u);
    EXPECT_EQ(one.repeats.start[0xAA], 300000u / 4 * 3 - 10);
    EXPECT_GE(one.repeats.longest[0], 80u);
}

// A chain that spans every share is one ascending chain from the lowest position.
TEST(GramIndex, AChainRunsThroughEveryShareInOrder) {
    Bytes old(4000, 0x5C);
    const LinkedIndex shared = Link(old, kMinMatch, 8, kMostBuilders);
    const uint64_t grams = GramCount(static_cast<uint32_t>(old.size()), kMinMatch);
    const GramIndex index = {kMinMatch, 8, const_cast<GramSlot*>(shared.slots.data()), nullptr,
                             nullptr};
    const GramSlot* slot = SlotAt(&index, old.data(), old.size());
    EXPECT_EQ(slot->start, 0u);
    EXPECT_EQ(slot[1].start - slot[0].start, grams);
    for (uint32_t p = 0; p < grams; p++)
        ASSERT_EQ(shared.positions[p], p) << p;
}

// Every gram is in its own slot's chain, and the chains are in ascending order.
TEST(GramIndex, EveryGramIsInItsChainInAscendingOrder) {
    const Bytes old = OldWithStretches(100000);
    for (uint32_t builders : {1u, 3u}) {
        const LinkedIndex linked = Link(old, kMinMatch, 10, builders);
        const GramIndex index = {kMinMatch, 10, const_cast<GramSlot*>(linked.slots.data()), nullptr,
                                 nullptr};
        const uint64_t slotCount = uint64_t{1} << index.headBits;
        EXPECT_EQ(linked.slots[0].start, 0u);
        EXPECT_EQ(linked.slots[slotCount].start, linked.positions.size());
        for (uint64_t s = 0; s < slotCount; s++) {
            const GramSlot* slot = &linked.slots[s];
            ASSERT_LE(slot[0].start, slot[1].start) << s;
            for (uint32_t i = slot[0].start; i < slot[1].start; i++) {
                const uint32_t p = linked.positions[i];
                ASSERT_EQ(SlotAt(&index, old.data() + p, old.size() - p), slot) << p;
                ASSERT_TRUE(i == slot[0].start || linked.positions[i - 1] < p) << p;
                const uint64_t hash = GramHash(&index, old.data() + p, old.size() - p);
                ASSERT_NE(slot->marks & MarkOf(&index, hash), 0u) << p;
            }
        }
    }
}

}  // namespace

namespace {

// Grams that recur often are told from grams that do not, and stretches of one byte value count
// as neither.
TEST(GramIndex, SamplesTellHowManyGramsRecur) {
    const size_t size = 1 << 20;
    const Bytes random = RandomBytes(size, 21);
    Bytes records(size);
    const Bytes record = RandomBytes(4093, 22);
    for (size_t i = 0; i < size; i++)
        records[i] = record[i % record.size()];
    const Bytes zeros(size, 0);
    const auto share = [](const Bytes& old) {
        return ShareOfFrequentGrams(old.data(), static_cast<uint32_t>(old.size()));
    };
    EXPECT_LT(share(random), 0.01);
    EXPECT_GT(share(records), 0.9);
    EXPECT_EQ(share(zeros), 0.0);
    EXPECT_EQ(share(Bytes(records.begin(), records.begin() + 100000)), kShareUnknown);  // too small
}

}  // namespace
