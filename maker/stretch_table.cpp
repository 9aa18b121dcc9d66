#include "maker/stretch_table.h"

#include <algorithm>
#include <cstring>

#include "maker/byte_compare.h"

namespace delta {

namespace {

constexpr uint32_t kNoFollower = 256;

// Calls `found(start, length)` for every maximal stretch of kMinMatch bytes or more, in order.
// Seven bytes in a row hold two positions three apart that are multiples of three, so looking at
// every third position finds each stretch; only where the two bytes agree is the stretch around
// them measured.
template <typename Found>
void ForEachStretch(const uint8_t* old, uint32_t oldLength, Found found) {
    if (oldLength < kMinMatch)
        return;
    uint64_t k = 0;
    while (k + 3 < oldLength) {
        if (old[k] != old[k + 3]) {
            k += 3;
            continue;
        }
        const uint8_t value = old[k];
        uint64_t begin = k;
        while (begin > 0 && old[begin - 1] == value)
            begin--;
        uint64_t end = k + 1;
        while (end < oldLength && old[end] == value)
            end++;
        if (end - begin >= kMinMatch)
            found(static_cast<uint32_t>(begin), static_cast<uint32_t>(end - begin));
        // The next stretch starts at `end` or later.
        k = std::max(k + 3, (end + 2) / 3 * 3);
    }
}

bool LongerFirst(const Stretch& a, const Stretch& b) {
    return a.length != b.length ? a.length > b.length : a.start < b.start;
}

uint8_t* BlockAt(void* block, uint64_t offset) {
    return static_cast<uint8_t*>(block) + offset;
}

}  // namespace

uint32_t CountStretches(const uint8_t* old, uint32_t oldLength) {
    uint32_t count = 0;
    ForEachStretch(old, oldLength, [&](uint32_t, uint32_t) { count++; });
    return count;
}

uint64_t StretchTableBytes(uint32_t count) {
    return 2 * 257 * sizeof(uint32_t) + uint64_t{count} * (2 * sizeof(Stretch) + 1);
}

void FillStretchTable(const uint8_t* old, uint32_t oldLength, uint32_t count, void* block,
                      StretchTable* table) {
    table->lengthStarts = reinterpret_cast<uint32_t*>(block);
    table->followerStarts = table->lengthStarts + 257;
    table->byLength = reinterpret_cast<Stretch*>(BlockAt(block, 2 * 257 * sizeof(uint32_t)));
    table->byFollower = table->byLength + count;
    table->followers = reinterpret_cast<uint8_t*>(table->byFollower + count);
    table->count = count;
    table->block = block;
    memset(table->lengthStarts, 0, 2 * 257 * sizeof(uint32_t));

    // Counting sorts by value, and by value and following byte, keep the stretches in order of
    // their starts within each; the sorts by length then leave ties in that order too.
    uint32_t* const byValue = table->lengthStarts;
    uint32_t* const byValueFollowed = table->followerStarts;
    ForEachStretch(old, oldLength, [&](uint32_t start, uint32_t length) {
        byValue[old[start] + 1]++;
        if (uint64_t{start} + length < oldLength)
            byValueFollowed[old[start] + 1]++;
    });
    for (uint32_t v = 1; v <= 256; v++) {
        byValue[v] += byValue[v - 1];
        byValueFollowed[v] += byValueFollowed[v - 1];
    }
    uint32_t nextByValue[256];
    memcpy(nextByValue, byValue, sizeof nextByValue);
    ForEachStretch(old, oldLength, [&](uint32_t start, uint32_t length) {
        table->byLength[nextByValue[old[start]]++] = {start, length};
    });
    // Those with a follower, still by value in order of their starts, are sorted by follower
    // within each value below.
    uint32_t followed = 0;
    for (uint32_t i = 0; i < count; i++) {
        const Stretch s = table->byLength[i];
        if (uint64_t{s.start} + s.length < oldLength)
            table->byFollower[followed++] = s;
    }
    for (uint32_t v = 0; v < 256; v++) {
        Stretch* const first = table->byFollower + byValueFollowed[v];
        Stretch* const last = table->byFollower + byValueFollowed[v + 1];
        auto followerOf = [&](const Stretch& s) { return old[s.start + s.length]; };
        std::sort(first, last, [&](const Stretch& a, const Stretch& b) {
            const uint8_t fa = followerOf(a), fb = followerOf(b);
            return fa != fb ? fa < fb : LongerFirst(a, b);
        });
        for (Stretch* s = first; s != last; s++)
            table->followers[s - table->byFollower] = followerOf(*s);

        Stretch* const lengthFirst = table->byLength + byValue[v];
        Stretch* const lengthLast = table->byLength + byValue[v + 1];
        std::sort(lengthFirst, lengthLast, LongerFirst);
        uint32_t lowest = UINT32_MAX;
        for (Stretch* s = lengthFirst; s != lengthLast; s++) {
            lowest = std::min(lowest, s->start);
            s->start = lowest;
        }
    }
}

bool LongestStretchMatch(const StretchTable& table, const uint8_t* old, uint32_t oldLength,
                         const uint8_t* text, uint32_t limit, uint32_t run, uint64_t mayLook,
                         uint64_t* looked, uint32_t* offset, uint32_t* length) {
    const uint8_t value = text[0];
    // The stretches of R bytes or more lead the value's entries; the last of them carries the
    // lowest start among them.
    const Stretch* const first = table.byLength + table.lengthStarts[value];
    const Stretch* const last = table.byLength + table.lengthStarts[value + 1];
    const Stretch* const cut =
        std::partition_point(first, last, [run](const Stretch& s) { return s.length >= run; });
    if (cut == first) {
        // Every stretch is shorter than NEW's: the longest matches in full where it starts.
        *offset = first == last ? 0 : first->start;
        *length = first == last ? kMinMatch - 1 : first->length;
        return true;
    }
    uint32_t bestOffset = (cut - 1)->start;
    uint32_t bestLength = run;
    if (run < limit) {
        // The stretches that end where NEW's does and are followed by NEW's next byte.
        const uint8_t follower = text[run];
        const uint32_t begin = table.followerStarts[value];
        const uint32_t end = table.followerStarts[value + 1];
        const uint8_t* const followers = table.followers;
        const uint32_t group = static_cast<uint32_t>(
            std::lower_bound(followers + begin, followers + end, follower) - followers);
        uint64_t count = 0;
        for (uint32_t i = group; i < end && followers[i] == follower; i++) {
            const Stretch s = table.byFollower[i];
            if (s.length < run)
                break;
            if (++count > mayLook)
                return false;
            const uint32_t q = s.start + s.length - run;
            const uint32_t beyond = s.start + s.length;
            const uint32_t total = run + CommonPrefix(old + beyond, text + run,
                                                      std::min(oldLength - beyond, limit - run));
            if (total > bestLength || (total == bestLength && q < bestOffset)) {
                bestOffset = q;
                bestLength = total;
            }
        }
        *looked += count;
    }
    *offset = bestOffset;
    *length = bestLength;
    return true;
}

}  // namespace delta
