// Text-like lines: words of a made-up vocabulary, as in source code, logs or prose.
#pragma once

#include "bench/pairs/pair.h"
#include "bench/pairs/rng.h"

// Appends one line of words, ending in '\n'.
void AppendTextLine(Rng& rng, Bytes& out);
// Appends whole lines until `out` holds at least `size` bytes.
void AppendTextLines(size_t size, Rng& rng, Bytes& out);
