// Reading whole files: the layer's open, size, read and close.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "common/dos.h"
#include "common/dos_shared.h"

namespace delta {

using namespace dos_layer;

namespace {

// Only a regular file is read; a directory, a FIFO or a device is refused.
APIRET RefuseAllButFiles(const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

APIRET DosOpen(const char* path, HFILE* handle) {
    *handle = -1;
    int code;
    if (Injected(HostCall::DosOpen, &code))
        return code;
    // Refused by its type before it is opened: opening a FIFO would wake a writer waiting on it,
    // and opening a device may act on it.
    struct stat named;
    if (stat(path, &named) != 0)
        return LastError();
    APIRET rc = RefuseAllButFiles(named);
    if (rc != 0)
        return rc;
    // Non-blocking, so that a FIFO put there since does not wait for a writer. A regular file under
    // a lease (of a file server, say) answers that it would block; it is then waited for, as any
    // reader would wait.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    int fd = open(path, kFlags | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK)
        fd = open(path, kFlags);
    if (fd < 0)
        return LastError();
    struct stat st;
    rc = fstat(fd, &st) == 0 ? RefuseAllButFiles(st) : LastError();
    if (rc != 0) {
        close(fd);
        return rc;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *handle = fd;
    return 0;
}

APIRET DosQueryFileInfo(HFILE handle, uint32_t* fileSize) {
    *fileSize = 0;
    int code;
    if (Injected(HostCall::DosQueryFileInfo, &code))
        return code;
    struct stat st;
    if (fstat(handle, &st) != 0)
        return LastError();
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX)
        return EFBIG;
    *fileSize = static_cast<uint32_t>(st.st_size);
    return 0;
}

APIRET DosRead(HFILE handle, void* buffer, uint32_t size, uint32_t* bytesRead) {
    *bytesRead = 0;
    int code;
    if (Injected(HostCall::DosRead, &code))
        return code;
    auto* out = static_cast<uint8_t*>(buffer);
    while (*bytesRead < size) {
        // Linux moves at most about 2 GiB per call; the loop takes the rest.
        const ssize_t got = read(handle, out + *bytesRead, size - *bytesRead);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        if (got == 0)
            break;
        *bytesRead += static_cast<uint32_t>(got);
    }
    return 0;
}

APIRET DosClose(HFILE handle) {
    int code;
    if (Injected(HostCall::DosClose, &code)) {
        close(handle);
        return code;
    }
    return close(handle) == 0 ? 0 : LastError();
}

}  // namespace delta
