// Scattered small edits: the kind of change a new version of a file makes here and there.
#pragma once

#include <cstdint>

#include "bench/pairs/pair.h"
#include "bench/pairs/rng.h"

// Copies `source`, making one edit after every stretch of untouched bytes. The stretches are
// 1 to 2 * meanGap bytes long; each edit changes, inserts or deletes 1 to maxEditLength bytes.
Bytes ScatterEdits(const Bytes& source, uint32_t meanGap, uint32_t maxEditLength, Rng& rng);
