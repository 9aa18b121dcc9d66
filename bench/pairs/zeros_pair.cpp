// A file of one byte value: every position of OLD matches every other, which is the worst case
// for a search that walks all earlier occurrences of a string.
#include <algorithm>

#include "bench/pairs/kinds.h"
#include "bench/pairs/rng.h"

FilePair MakeZerosPair(size_t size) {
    FilePair pair{Bytes(size, 0), Bytes(size, 0)};
    Rng rng(0x5A45524F ^ size);
    for (size_t block = 0; block < size; block += 100) {
        size_t span = std::min<size_t>(100, size - block);
        pair.newBytes[block + rng.Below(static_cast<uint32_t>(span))] = rng.Between(1, 255);
    }
    return pair;
}
