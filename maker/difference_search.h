// Pass 1: walks NEW once and describes it as DATA and MATCH commands in the build buffer.
#pragma once

#include "common/file_image.h"
#include "maker/build_buffer.h"
#include "maker/match.h"
#include "maker/progress.h"

// Told how far the command stream has grown, each time it has grown by `step` bytes or more.
struct StreamWatch {
    void (*grew)(void* state, uint64_t streamLength, uint64_t described);
    void* state;
    uint64_t step;
};

// The search loop: the first position with a match takes it, the bytes before it become one DATA
// command, and the search goes on behind the match; what remains without a match becomes the last
// DATA command. Stops early once the buffer has overflowed. Advances the progress bar when it is
// enabled.
void RunSearchLoop(const Matcher& matcher, const FileImage& newImage, BuildBuffer* buffer,
                   Progress* progress, StreamWatch watch = {});
