// Blocks moved around, as when functions or sections are reordered or a container is rewritten
// in another order: every byte of NEW is in OLD, but not in the same order.
#include <algorithm>
#include <utility>
#include <vector>

#include "bench/pairs/edits.h"
#include "bench/pairs/kinds.h"

namespace {

struct Block {
    size_t start;
    size_t length;
};

std::vector<Block> CutIntoBlocks(size_t size, Rng& rng) {
    std::vector<Block> blocks;
    for (size_t start = 0; start < size;) {
        size_t length = std::min<size_t>(rng.Between(4 * 1024, 128 * 1024), size - start);
        blocks.push_back({start, length});
        start += length;
    }
    return blocks;
}

void Shuffle(std::vector<Block>& blocks, Rng& rng) {
    for (size_t i = blocks.size(); i > 1; --i) {
        std::swap(blocks[i - 1], blocks[rng.Below(static_cast<uint32_t>(i))]);
    }
}

}  // namespace

FilePair MakeReorderedPair(size_t size) {
    FilePair pair;
    pair.oldBytes.resize(size);
    Rng rng(0x52454F52 ^ size);
    rng.Fill(pair.oldBytes.data(), size);

    std::vector<Block> blocks = CutIntoBlocks(size, rng);
    Shuffle(blocks, rng);
    Bytes shuffled;
    shuffled.reserve(size);
    for (const Block& block : blocks) {
        auto from = pair.oldBytes.begin() + block.start;
        shuffled.insert(shuffled.end(), from, from + block.length);
    }
    // A few edits: about one in every 256 KiB.
    pair.newBytes = ScatterEdits(shuffled, 256 * 1024, 64, rng);
    return pair;
}
