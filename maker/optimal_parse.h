// A parse of NEW for text, by the cheapest path through it rather than by taking matches as they
// come: every position is reached at the lowest estimated cost after zlib, from literal bytes or
// from any match of 4 bytes or more that OLD offers there, and the path is read back at the end.
//
// The costs. A literal byte costs what its frequency in NEW says (order-0 entropy), and each run
// of them a DATA header (10 bits); a MATCH 22 bits, more for its long forms. Of 22, 28 and 34 bits
// for a MATCH, 22 gave the smallest files on generated text (28 is what one costs after zlib in
// binaries, where its operands vary more). On text a literal byte costs 4 to 5 bits, so a MATCH
// pays from about 5 bytes on, where the greedy search asks for 7, and the cheapest path also
// shortens one match so that the next one reaches further. On binaries the literal bytes cost more
// and repeats matter, which this parse does not weigh: it is tried only where NEW looks like text.
//
// The matches of 7 bytes or more are the search's own (the longest, from its matcher); shorter ones
// come from hash chains of OLD's 4-byte grams, walked at most 16 entries deep. The parse is one
// candidate among several (see best_build_file.h). That depth and a match length past which a match
// is taken whole (128 bytes: the positions inside it are not weighed) bound its work per byte of
// NEW, so it needs no clock to stop it, and what it writes never depends on the machine's speed. It
// takes 16 bytes per byte of NEW and 4 per byte of OLD.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "maker/build_buffer.h"
#include "maker/repeat_aware_parse.h"

namespace delta {

// Whether NEW looks like text: nearly all of a sample of its bytes printable ASCII or white space.
bool LooksLikeText(const uint8_t* bytes, uint32_t length);

enum class OptimalOutcome : uint8_t { Written, GaveUp, Cancelled };

// Appends the commands of all of NEW and END to `buffer`, which holds the image record and the
// stored name, asking `plan.finder` for the longest matches (its shortestFresh is not used). The
// blocks it needs are taken within the run's memory limit; without them, or when the finder gives
// up, it gives up.
OptimalOutcome ParseOptimally(const ParsePlan& plan, BuildBuffer* buffer);

}  // namespace delta
