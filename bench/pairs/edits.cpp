/*
 * Builds an edited copy of a byte sequence in one forward pass. ScatterEdits alternates between
 * copying a stretch and calling EditOnce, which appends any new bytes to the output and returns
 * the source position where copying resumes. The random draws come from the one generator passed
 * in, so adding, dropping or reordering a draw changes the output that follows.
 */
#include "bench/pairs/edits.h"

#include <algorithm>

namespace {

// Overwrites bytes with different values: XOR with a non-zero byte always changes them.
size_t ChangeBytes(const Bytes& source, size_t at, uint32_t length, Bytes& out) {
    size_t end = std::min(source.size(), at + length);
    for (size_t i = at; i < end; ++i) {
        out.push_back(source[i] ^ 0x5A);
    }
    return end;
}

size_t InsertBytes(size_t at, uint32_t length, Rng& rng, Bytes& out) {
    size_t start = out.size();
    out.resize(start + length);
    rng.Fill(out.data() + start, length);
    return at;
}

size_t DeleteBytes(const Bytes& source, size_t at, uint32_t length) {
    return std::min(source.size(), at + length);
}

// Makes one edit at `at` of `source`; returns where copying goes on.
size_t EditOnce(const Bytes& source, size_t at, uint32_t maxEditLength, Rng& rng, Bytes& out) {
    uint32_t length = rng.Between(1, maxEditLength);
    switch (rng.Below(3)) {
        case 0:
            return ChangeBytes(source, at, length, out);
        case 1:
            return InsertBytes(at, length, rng, out);
        default:
            return DeleteBytes(source, at, length);
    }
}

}  // namespace

Bytes ScatterEdits(const Bytes& source, uint32_t meanGap, uint32_t maxEditLength, Rng& rng) {
    Bytes out;
    // meanGap must not be zero, as it divides here.
    out.reserve(source.size() + source.size() / meanGap * maxEditLength / 2 + maxEditLength);
    size_t at = 0;
    while (at < source.size()) {
        // At least one byte is kept per round, so the loop moves on even when an insert leaves the
        // position unchanged.
        size_t keep = std::min<size_t>(rng.Between(1, 2 * meanGap), source.size() - at);
        out.insert(out.end(), source.begin() + at, source.begin() + at + keep);
        at += keep;
        if (at < source.size()) {
            at = EditOnce(source, at, maxEditLength, rng, out);
        }
    }
    return out;
}
