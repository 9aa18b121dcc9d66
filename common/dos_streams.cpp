// The temporary file's stream: its exclusive creation and claim, writing, syncing and closing.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/dos.h"
#include "common/dos_shared.h"

namespace delta {

using namespace dos_layer;

namespace {

// A claim is an exclusive lock on the file, which the system drops when the last descriptor of the
// open file goes, so a run that dies leaves its file unclaimed. Another run on the same target
// thus never removes a file still being written, or renames it into the target's place.
enum class ClaimResult : uint8_t {
    Claimed,
    HeldByAnother,
    NoLocks,  // the file system has none: nothing can be claimed there, as on a host without locks
};

ClaimResult Claim(int fd) {
    int code = 0;
    if (!Injected(HostCall::FileClaim, &code) && flock(fd, LOCK_EX | LOCK_NB) == 0)
        return ClaimResult::Claimed;
    const int error = code != 0 ? code : errno;
    return error == EWOULDBLOCK ? ClaimResult::HeldByAnother : ClaimResult::NoLocks;
}

// The file's status while `path` still names it, followed through links or not; false once
// something else stands there.
bool StillNamed(int fd, const char* path, bool throughLinks, struct stat* held) {
    if (fstat(fd, held) != 0)
        return false;
    struct stat named;
    const int found = throughLinks ? stat(path, &named) : lstat(path, &named);
    return found == 0 && SameInode(*held, named);
}

// Whether the file open at `fd` is still the one at `path`: a run may have removed it, and
// another put a file of its own there, since it was opened.
bool StillAtItsName(int fd, const char* path) {
    struct stat held;
    return StillNamed(fd, path, false, &held);
}

// Opened for writing where it can be, since some file systems lock only files open for writing.
int OpenToClaim(const char* path) {
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    const int fd = open(path, O_RDWR | flags);
    return fd >= 0 || errno != EACCES ? fd : open(path, O_RDONLY | flags);
}

// Whether the name holds something a run never makes.
bool HoldsANonFile(const char* path) {
    struct stat named;
    return lstat(path, &named) == 0 && IsNonFile(named.st_mode);
}

// A link, a FIFO or a socket cannot be claimed, and two runs that met one could each remove what
// stands at the name after the other had put its own file there. So it is removed under a claim
// on its folder, by the one run that holds that claim, and only while the name still holds a
// non-file (an inode number says nothing here: the one freed may come back as the other run's
// file). Without the claim (another run has it, or the file system has no locks) it is kept, and
// the creation fails as the name is taken. It is never opened: opening a FIFO would wake a writer
// waiting on it.
void RemoveNonFile(const char* path) {
    const int folder = OpenFolderOf(path);
    if (folder < 0)
        return;
    if (Claim(folder) == ClaimResult::Claimed && HoldsANonFile(path))
        unlink(path);
    close(folder);  // and with it the claim
}

// A left-over is removed only under its claim and while it still stands at the name, so that no
// other run's file can be at the name in between. A file whose claim cannot be tested is kept:
// one that cannot be opened (another user's, say), and any file where the file system has no
// locks, since there a live run's file looks the same as a left-over. The creation then fails as
// the name is taken.
int RemoveLeftOver(const char* path) {
    // A run's own file is always a regular one; anything else but a folder is only a name in the
    // way.
    struct stat named;
    if (lstat(path, &named) != 0)
        return 0;
    if (IsNonFile(named.st_mode))
        RemoveNonFile(path);
    if (!S_ISREG(named.st_mode))
        return 0;
    const int fd = OpenToClaim(path);
    if (fd < 0)
        return 0;
    const ClaimResult claim = Claim(fd);
    if (claim == ClaimResult::Claimed && StillAtItsName(fd, path))
        unlink(path);
    close(fd);
    return claim == ClaimResult::HeldByAnother ? EBUSY : 0;
}

// The stream on `fd` and, when `claim` is asked for, a second descriptor of the file that can
// outlast the stream. On failure neither is left, and `fd` is still open.
int OpenStreamAndClaim(int fd, FILE** stream, int* claim) {
    int kept = -1;
    if (claim) {
        kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (kept < 0)
            return errno;
    }
    *stream = fdopen(fd, "wb");
    if (*stream == nullptr) {
        const int rc = errno;
        if (kept >= 0)
            close(kept);
        return rc;
    }
    if (claim)
        *claim = kept;
    return 0;
}

// Opens `path` for writing without cutting it, so that a file another run is writing keeps its
// bytes; `*created` tells whether this call made the file, which a failure then takes away again.
// A name that is a link to nothing is opened as the C library's "wb" opens it, making the file the
// link leads to, and that file counts as found.
int OpenToWrite(const char* path, bool* created) {
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
    *created = false;
    int fd = open(path, flags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    fd = open(path, flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) {
        *created = fd >= 0;
        return fd;
    }
    return open(path, flags | O_CREAT, 0666);
}

// Closes `fd` after a failed open, and removes the file when this open made it and it is still
// the one at the name.
void AbandonOpen(int fd, const char* path, bool created) {
    if (created && StillAtItsName(fd, path))
        unlink(path);
    close(fd);
}

}  // namespace

bool dos_layer::ClaimedByAnother(const char* path) {
    struct stat named;
    if (lstat(path, &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    const int fd = OpenToClaim(path);
    if (fd < 0)
        return false;
    const bool held = Claim(fd) == ClaimResult::HeldByAnother;
    close(fd);  // and with it a claim it took
    return held;
}

int StreamCreate(const char* path, FILE** stream, int* claim, bool* madeHere) {
    *stream = nullptr;
    if (madeHere)
        *madeHere = false;
    int code;
    if (Injected(HostCall::StreamCreate, &code))
        return code;
    bool created;
    const int fd = OpenToWrite(path, &created);
    if (fd < 0)
        return errno;
    // Only a file is claimed and has a length to cut; a device or a FIFO is written as it is, and
    // two runs may share one. Whatever can fail is done before the file is cut, so that a failed
    // open leaves it as it was.
    struct stat st;
    const bool isFile = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (isFile && Claim(fd) == ClaimResult::HeldByAnother) {
        close(fd);  // another's file, made or not by this call
        return EBUSY;
    }
    int kept = -1;
    int rc = OpenStreamAndClaim(fd, stream, claim ? &kept : nullptr);
    if (rc != 0) {
        AbandonOpen(fd, path, created);
        return rc;
    }
    if (isFile && ftruncate(fd, 0) != 0) {
        rc = errno;
        fclose(*stream);  // and with it `fd`
        *stream = nullptr;
        if (claim)
            close(kept);
        return rc;
    }
    if (claim)
        *claim = kept;
    if (madeHere)
        *madeHere = created;
    return 0;
}

int StreamCreateExclusive(const char* path, FILE** stream, int* claim, bool removeLeftOver) {
    *stream = nullptr;
    int code;
    if (Injected(HostCall::StreamCreateExclusive, &code))
        return code;
    const int busy = removeLeftOver ? RemoveLeftOver(path) : 0;
    if (busy != 0)
        return busy;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    if (Claim(fd) == ClaimResult::HeldByAnother || !StillAtItsName(fd, path)) {
        close(fd);  // the name now belongs to the other run
        return EBUSY;
    }
    const int rc = OpenStreamAndClaim(fd, stream, claim);
    if (rc == 0)
        return 0;
    unlink(path);
    close(fd);
    return rc;
}

void ReleaseClaim(int claim) {
    close(claim);
}

bool ClaimStandsAt(int claim, const char* path) {
    struct stat held;
    return StillNamed(claim, path, true, &held);
}

void EmptyClaimedFile(int claim) {
    struct stat held;
    // A file that cannot be cut stays as it is: the caller has failed already and says so.
    if (fstat(claim, &held) == 0 && S_ISREG(held.st_mode))
        (void)!ftruncate(claim, 0);
}

int64_t ClaimedFileSize(int claim, const char* path) {
    struct stat held;
    return StillNamed(claim, path, false, &held) ? held.st_size : -1;
}

int StreamOpenAgain(FILE* stream, FILE** again) {
    *again = nullptr;
    int code;
    if (Injected(HostCall::StreamOpenAgain, &code))
        return code;
    // A descriptor made by dup would share the stream's position; opening the descriptor's entry
    // in /proc gives one of its own on the same file.
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fileno(stream));
    const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    *again = fdopen(fd, "wb");
    if (*again == nullptr) {
        const int rc = errno;
        close(fd);
        return rc;
    }
    return 0;
}

void StreamSetBuffer(FILE* stream, char* buffer, size_t size) {
    setvbuf(stream, buffer, _IOFBF, size);
}

size_t StreamWrite(FILE* stream, const void* bytes, size_t count) {
    int code;
    if (Injected(HostCall::StreamWrite, &code)) {
        errno = code;
        return 0;
    }
#if defined(__GLIBC__)
    // Most blocks of a binary patch are a few dozen bytes, and each would take fwrite's chain of
    // calls to land in the buffer. One that fits is put there directly, the way the C library's
    // own putc_unlocked puts a byte: the same bytes, in the same buffer, flushed at the same
    // moments. (Measured on a 2-million-command result: 10% off the command loop.)
    if (count < StreamRoom(stream)) {
        memcpy(stream->_IO_write_ptr, bytes, count);
        stream->_IO_write_ptr += count;
        return count;
    }
#endif
    // A stream belongs to the thread that opened it. The unlocked call skips the stream's lock, an
    // atomic operation that would wait, on every small write, for the loads before it to arrive.
    return fwrite_unlocked(bytes, 1, count, stream);
}

size_t StreamRoom(FILE* stream) {
#if defined(__GLIBC__)
    // The same fields that the C library's own putc_unlocked reads. A line-buffered or unbuffered
    // stream keeps its write end at or behind the tail, so that every write goes the long way.
    const ptrdiff_t room = stream->_IO_write_end - stream->_IO_write_ptr;
    return room > 0 ? static_cast<size_t>(room) : 0;
#else
    (void)stream;
    return 0;
#endif
}

const uint8_t* StreamBufferTail(FILE* stream) {
#if defined(__GLIBC__)
    return reinterpret_cast<const uint8_t*>(stream->_IO_write_ptr);
#else
    (void)stream;
    return nullptr;
#endif
}

int StreamSeekStart(FILE* stream) {
    int code;
    if (Injected(HostCall::StreamSeekStart, &code))
        return code;
    return fseek(stream, 0, SEEK_SET) == 0 ? 0 : errno;
}

int StreamSeekTo(FILE* stream, uint64_t offset) {
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : errno;
}

int StreamTakePermissions(FILE* stream, const char* model, const char* fallback) {
    int code;
    if (Injected(HostCall::StreamTakePermissions, &code))
        return code;
    // Only a file's bits are a file's to pass on. A target that leads to something else (a link to
    // a folder, say) takes those of the fallback: a folder's 0777 would make the result writable
    // by everyone.
    struct stat st;
    if (stat(model, &st) != 0) {
        if (errno != ENOENT || stat(fallback, &st) != 0)
            return errno;
    } else if (!S_ISREG(st.st_mode) && stat(fallback, &st) != 0) {
        return errno;
    }
    return fchmod(fileno(stream), st.st_mode & 0777) == 0 ? 0 : errno;
}

void StreamStartWriteback(FILE* stream) {
#if defined(__linux__)
    // Offset and length 0 take the whole file; pages already on their way are passed over.
    sync_file_range(fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)stream;
#endif
}

int StreamSync(FILE* stream) {
    int code;
    if (Injected(HostCall::StreamSync, &code))
        return code;
    if (fflush(stream) != 0)
        return errno;
    return fsync(fileno(stream)) == 0 ? 0 : errno;
}

int StreamOpenInMemory(void* block, size_t size, FILE** stream) {
    *stream = fmemopen(block, size, "w");
    return *stream != nullptr ? 0 : errno;
}

int StreamOpenNowhere(FILE** stream) {
    *stream = fopen("/dev/null", "we");
    return *stream != nullptr ? 0 : errno;
}

int StreamClose(FILE* stream) {
    int code;
    if (Injected(HostCall::StreamClose, &code)) {
        fclose(stream);
        return code;
    }
    return fclose(stream) == 0 ? 0 : errno;
}

}  // namespace delta
