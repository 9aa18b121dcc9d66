// Whole files in memory.
#pragma once

#include <cstdint>

#include "common/console.h"

// A whole file in memory: exactly its bytes, nothing appended. Null base and length 0 mean that
// nothing is loaded. The block comes from DosAllocMem and belongs to whoever holds the image.
struct FileImage {
    uint8_t* base;
    uint32_t length;
};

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
Status LoadFile(FileImage* image, const char* path, OnFailure onFailure = OnFailure::Report,
                OnceTaken onceTaken = {});

// Gives the image's block back and empties the image.
void FreeFile(FileImage* image);
