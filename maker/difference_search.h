// Pass 1: walks NEW once and describes it as DATA and MATCH commands in the build buffer.
#pragma once

#include "common/file_image.h"
#include "maker/build_buffer.h"
#include "maker/chunked_search.h"
#include "maker/match.h"
#include "maker/overlapped_compression.h"

namespace delta {

// Pass 1 from the buffer's image record and stored name on: the search loop, END and, after an
// overflow, the recovery, as deltagen runs them whatever the matcher. Tells the progress where the
// run shows it. Where the run allows threads and `compression` is given, a second thread
// compresses the commands as they come (see overlapped_compression.h).
// With `walks`, the chunks' walks answer wherever they can (see chunked_search.h).
Status DescribeNew(const Matcher& matcher, const FileImage& newImage, BuildBuffer* buffer,
                   OverlappedCompression* compression = nullptr, const ChunkWalks* walks = nullptr);

// Told how far the command stream has grown, each time it has grown by `step` bytes or more.
struct StreamWatch {
    void (*grew)(void* state, uint64_t streamLength, uint64_t described);
    void* state;
    uint64_t step;
};

// The search loop: the first position with a match takes it, the bytes before it become one DATA
// command, and the search goes on behind the match; what remains without a match becomes the last
// DATA command. Stops early once the buffer has overflowed, and with kCancelled once the run is
// cancelled. Tells the progress after every match when the run shows it.
Status RunSearchLoop(const Matcher& matcher, const FileImage& newImage, BuildBuffer* buffer,
                     StreamWatch watch = {}, const ChunkWalks* walks = nullptr);

}  // namespace delta
