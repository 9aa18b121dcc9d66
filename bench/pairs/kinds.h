// The kinds of OLD/NEW pairs the benchmarks run on. Each stresses the difference search in its own
// way; every kind is deterministic: the same kind and size give the same bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "bench/pairs/pair.h"

struct PairKind {
    const char* name;
    const char* about;
    FilePair (*make)(size_t size);
};

std::span<const PairKind> AllPairKinds();
// Null when no kind has that name.
const PairKind* FindPairKind(std::string_view name);

// One maker per kind; `size` is the length of OLD (the tar-like archive rounds it up to whole
// members and records).
FilePair MakeRandomPair(size_t size);
FilePair MakeTextPair(size_t size);
FilePair MakeRepetitivePair(size_t size);
FilePair MakeZerosPair(size_t size);
FilePair MakeTarlikePair(size_t size);
FilePair MakeReorderedPair(size_t size);
FilePair MakeUnrelatedPair(size_t size);
