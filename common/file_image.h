// Whole files in memory.
#pragma once

#include <cstdint>

#include "common/byte_count.h"

namespace delta {

// A whole file in memory: exactly its bytes, nothing appended. Null base and length 0 mean that
// nothing is loaded. The block comes from DosAllocMem, or is a view of the file (MapFileView) that
// must not be written to, and belongs to whoever holds the image.
struct FileImage {
    uint8_t* base;
    uint32_t length;
    bool viewed;
};

// How a load may hold the file. A copy is a snapshot: what the program works on stays as it was
// read, whatever happens to the file later. A view of a large file saves filling fresh memory with
// it, but it shows a change another process makes to the file later (and a part cut off it reads
// as zeros): only a caller that checks what it makes from the file against a CRC-32 before it
// trusts that may take one.
enum class Holding { Copy, ViewWhenLarge };

// From this size on, ViewWhenLarge takes a view; below it the copy costs next to nothing.
constexpr uint32_t kSmallestViewedFile = 1u << 20;

// Work to start once a load's block has been taken and before the file is read (a second thread
// that takes memory of its own): it can then only take what the load has left, so that a run short
// of memory fails where it would without that work, and not in the load.
struct OnceTaken {
    void (*start)(void* state);
    void* state;
};

// Loads the whole file at `path`, starting `onceTaken` (when given) once its block is taken. On
// failure the failure has been reported (unless asked to stay quiet: a load run ahead of time on a
// second thread, whose report would land among other lines, leaves it to a later load), the image
// is empty and the status is non-zero: the failing call's return code, or EIO when the file
// delivered fewer bytes than its size.
// A view that cannot be had for want of address space is reported as a block that cannot be had;
// one that the file system cannot give is replaced by a copy.
Status LoadFile(RunContext* context, FileImage* image, const char* path,
                OnFailure onFailure = OnFailure::Report, OnceTaken onceTaken = {},
                Holding holding = Holding::Copy);

// A file's bytes read from elsewhere (a pipe, the caller's memory) as an image of its own, of
// their exact size, named `name` in the report that a block which cannot be had gives: the one
// LoadFile gives, 79, also for 0 bytes, as for an empty file. With `emptyIsNothing`, 0 bytes give
// an empty image instead, which a reader then finds cut short.
Status CopyIntoImage(RunContext* context, const uint8_t* bytes, uint32_t length, const char* name,
                     FileImage* image, bool emptyIsNothing = false);

// Reports 79, no block of `size` bytes for the file `path`.
void ReportNoRoomForFile(RunContext* context, uint64_t size, const char* path, Status rc);

// Whether the image is a view whose file was cut shorter since: the part cut off reads as zeros.
bool ImageWasCut(const FileImage& image);

// LoadFile with a view where the file is large, and the CRC-32 of what it holds in `*crc`. A view
// whose file was cut while it was summed holds zeros where the cut part was, so the file is read
// again, as a copy this time: the sum and anything said of the file then see it as it stands.
Status LoadSummed(RunContext* context, FileImage* image, const char* path, uint32_t* crc);

// Gives the image's block back and empties the image.
void ReleaseFile(FileImage* image);

}  // namespace delta
