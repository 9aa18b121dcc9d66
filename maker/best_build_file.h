// deltagen --best: the smallest build file of format level 2 among several ways of making it, all
// of which every reader of build files applies unchanged.
//
// The candidates are the greedy search's own commands, those of the repeat-aware parse (see
// repeat_aware_parse.h) with shortest fresh matches of 7, 9 and 11 bytes and, where NEW looks like
// text, those of the optimal parse (optimal_parse.h), each parse on a thread of its own. Each
// stream is compressed by zlib at level 9, as the default does, and by libdeflate at level 12, both
// in the zlib format, and the smallest of all is kept; the default's own build file is always among
// them, so --best is never larger. A parse that its matcher gives up on, or that has no memory, is
// simply no candidate.
#pragma once

#include <cstdint>

#include "common/byte_count.h"
#include "common/file_image.h"
#include "maker/build_file_writer.h"
#include "maker/gram_matcher.h"

namespace delta {

struct BestInputs {
    const FileImage* oldImage;
    const FileImage* newImage;
    const GramMatcher* matcher;  // the search's, still standing, only read
    const uint8_t* commands;     // the greedy search's stream, from the image record to END
    uint64_t length;
    uint64_t prefixLength;  // the image record and the stored name, which every stream begins with
    uint32_t threads;       // how many candidates may be worked on at once
};

// The bytes that follow the header, in a block of their own (DosAllocMem) that the writer takes.
struct ChosenBuild {
    uint8_t* block;
    uint64_t length;
    uint32_t uncompressedLength;  // the stream's length before compression; 0 when it is plain
    uint64_t streamLength;        // the chosen stream's length before compression
    uint64_t defaultLength;       // what the default would write after the header
    uint32_t shortestFresh;       // the parse chosen, or 0 for the greedy search's commands
    bool optimal;                 // the optimal parse's commands
    bool strong;                  // compressed by libdeflate rather than zlib
};

// Makes and weighs the candidates. Fails only when the run is cancelled; leaves `chosen->block`
// null when not even the default's candidate could be had, for the default's pass 2 to go on.
Status ChooseSmallestBuild(RunContext* context, const BestInputs& inputs, ChosenBuild* chosen);

// Says which candidate was kept and what it saves, and writes it (taking its block).
Status WriteChosenBuildFile(RunContext* context, BuildFileDestination destination,
                            const ChosenBuild& chosen, uint32_t newLength);

}  // namespace delta
