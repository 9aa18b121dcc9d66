// What the files of the operating-system layer share; callers of the layer include dos.h alone.
#pragma once

#include <sys/stat.h>

#include <cerrno>

#include "common/dos.h"
#include "common/host_seam.h"

namespace delta {

namespace dos_layer {

// Returns the planned code when this call is the one a test wants to fail.
inline bool Injected(HostCall call, int* code) {
    return TakeHostFault(call, code);
}

inline APIRET LastError() {
    return static_cast<APIRET>(errno);
}

inline bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Neither a regular file nor a folder: a link, a FIFO, a socket or a device.
inline bool IsNonFile(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

// The folder that holds `path`, open for reading.
int OpenFolderOf(const char* path);

// Whether the regular file at `path` (a link there is not followed) is claimed by a live run, or by
// anyone else who holds an flock on it. A file whose claim cannot be tested counts as unclaimed.
bool ClaimedByAnother(const char* path);

}  // namespace dos_layer

}  // namespace delta
