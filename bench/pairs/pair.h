// One generated OLD/NEW pair, held in memory until it is written out.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct FilePair {
    Bytes oldBytes;
    Bytes newBytes;
};
