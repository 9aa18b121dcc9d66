// The kinds made of noise: nothing in them compresses, so every saved byte comes from matching.
#include "bench/pairs/edits.h"
#include "bench/pairs/kinds.h"

namespace {

Bytes RandomBytes(size_t size, uint64_t seed) {
    Bytes bytes(size);
    Rng rng(seed);
    rng.Fill(bytes.data(), bytes.size());
    return bytes;
}

}  // namespace

FilePair MakeRandomPair(size_t size) {
    FilePair pair;
    pair.oldBytes = RandomBytes(size, 0x52414E44 ^ size);
    Rng rng(0x45444954 ^ size);
    // About one edit in every 8 KiB: scattered, yet most of NEW is still copied from OLD.
    pair.newBytes = ScatterEdits(pair.oldBytes, 8192, 64, rng);
    return pair;
}

FilePair MakeUnrelatedPair(size_t size) {
    return {RandomBytes(size, 0x4F4C44 ^ size), RandomBytes(size, 0x4E4557 ^ size)};
}
