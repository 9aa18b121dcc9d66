// The operating-system layer on POSIX.
#include "common/dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/host_faults.h"

namespace {

// Returns the planned code when this call is the one a test wants to fail.
bool Injected(HostCall call, int* code) {
    return TakeHostFault(call, code);
}

APIRET LastError() {
    return static_cast<APIRET>(errno);
}

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Neither a regular file nor a folder: a link, a FIFO, a socket or a device.
bool IsNonFile(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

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

namespace {

constexpr uint64_t kHugePageSize = 2u << 20;

// Fresh memory is faulted in a page at a time on first touch, and for a block that a whole file is
// read into, 4 KiB faults cost several times the copy itself. A block of a huge page or more
// starts on a huge-page boundary and asks for huge pages, so that it faults once per 2 MiB. Where
// the host gives none the advice changes nothing.
void* AllocateLarge(uint64_t size) {
    void* block;
    if (posix_memalign(&block, kHugePageSize, size) != 0)
        return nullptr;
    madvise(block, size, MADV_HUGEPAGE);
    return block;
}

}  // namespace

APIRET DosAllocMem(void** block, uint64_t size) {
    *block = nullptr;
    int code;
    if (Injected(HostCall::DosAllocMem, &code))
        return code;
    if (size == 0)
        return ERROR_INVALID_PARAMETER;
    if (size > SIZE_MAX)
        return ENOMEM;
    *block = size >= kHugePageSize ? AllocateLarge(size) : malloc(size);
    return *block ? 0 : ENOMEM;
}

APIRET DosFreeMem(void* block) {
    free(block);
    return 0;
}

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = kFirstYear + 127;

int DaysInMonth(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The packed fields hold values no day or time has (month 13, hour 31, the 62nd second); the
// library would carry them over into another date rather than refuse them.
bool IsRealStamp(FileDateTime stamp) {
    const int day = stamp.date & 0x1F;
    const int month = stamp.date >> 5 & 0x0F;
    const int year = (stamp.date >> 9) + kFirstYear;
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
           (stamp.time & 0x1F) <= 29 && (stamp.time >> 5 & 0x3F) <= 59 && stamp.time >> 11 <= 23;
}

}  // namespace

APIRET DosQueryPathInfo(const char* path, FileDateTime* stamp) {
    *stamp = {0, 0};
    int code;
    if (Injected(HostCall::DosQueryPathInfo, &code))
        return code;
    struct stat st;
    if (stat(path, &st) != 0)
        return LastError();
    struct tm local;
    if (!localtime_r(&st.st_mtime, &local))
        return EOVERFLOW;
    const int year = local.tm_year + 1900;
    if (year < kFirstYear || year > kLastYear)
        return EOVERFLOW;
    // A leap second (tm_sec 60) would spill into the minutes field; it is held as :58.
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    stamp->date =
        static_cast<uint16_t>(local.tm_mday | (local.tm_mon + 1) << 5 | (year - kFirstYear) << 9);
    stamp->time = static_cast<uint16_t>(seconds / 2 | local.tm_min << 5 | local.tm_hour << 11);
    return 0;
}

APIRET DosSetPathInfo(const char* path, FileDateTime stamp) {
    int code;
    if (Injected(HostCall::DosSetPathInfo, &code))
        return code;
    if (!IsRealStamp(stamp))
        return EINVAL;
    struct tm local = {};
    local.tm_mday = stamp.date & 0x1F;
    local.tm_mon = (stamp.date >> 5 & 0x0F) - 1;
    local.tm_year = (stamp.date >> 9) + kFirstYear - 1900;
    local.tm_sec = (stamp.time & 0x1F) * 2;
    local.tm_min = stamp.time >> 5 & 0x3F;
    local.tm_hour = stamp.time >> 11;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1))
        return EINVAL;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;  // the last access stays as it is
    times[0].tv_sec = 0;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : LastError();
}

bool SameFile(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && SameInode(sa, sb);
}

namespace {

bool IsNameOf(const std::string& name, const char* file) {
    return file && (name == file || SameFile(name.c_str(), file));
}

// A temporary name must never be the target, the OLD file or the build file, whatever name reaches
// them: the temporary file replaces whatever is there.
bool Clashes(const std::string& name, const char* target, const char* oldName,
             const char* buildName) {
    return IsNameOf(name, target) || IsNameOf(name, oldName) || IsNameOf(name, buildName);
}

// The name part of a final component: up to its last dot, unless that dot opens the component.
size_t NamePartLength(const std::string& component) {
    const size_t dot = component.rfind('.');
    return dot == std::string::npos || dot == 0 ? component.size() : dot;
}

}  // namespace

APIRET DosEditName(const char* target, const char* oldName, std::string* temporaryName,
                   const char* buildName) {
    temporaryName->clear();
    int code;
    if (Injected(HostCall::DosEditName, &code))
        return code;
    const std::string name(target);
    const size_t slash = name.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string component = name.substr(start);
    std::string edited = name.substr(0, start) + component.substr(0, NamePartLength(component));
    edited += ".(T)";
    if (Clashes(edited, target, oldName, buildName)) {
        edited = name + ".(T)";
        while (Clashes(edited, target, oldName, buildName) && edited.size() < PATH_MAX)
            edited += ".(T)";
    }
    if (edited.size() >= PATH_MAX)
        return ENAMETOOLONG;
    *temporaryName = edited;
    return 0;
}

namespace {

// The folder that holds `path`, open for reading.
int OpenFolderOf(const char* path) {
    const std::string name(path);
    const size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Makes a rename survive a power cut; the rename itself has already happened, so a failure here
// changes nothing the caller could act on.
void SyncDirectoryOf(const char* path) {
    const int fd = OpenFolderOf(path);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// rename puts a file in the place of a device, a FIFO or a socket as readily as in the place of a
// file, and `deltaply BUILD OLD /dev/null` run as root would leave /dev/null a regular file; the
// same goes for a link that leads to one, such as /dev/stdout. Only files, links to files and
// links to nothing are replaced; rename itself refuses directories.
bool IsSpecialFile(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0 || (S_ISLNK(st.st_mode) && stat(path, &st) != 0))
        return false;
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) ||
           S_ISSOCK(st.st_mode);
}

}  // namespace

APIRET DosMove(const char* from, const char* to) {
    int code;
    if (Injected(HostCall::DosMove, &code))
        return code;
    if (IsSpecialFile(to))
        return EINVAL;
    if (rename(from, to) != 0)
        return LastError();
    SyncDirectoryOf(to);
    return 0;
}

APIRET DosDelete(const char* path) {
    int code;
    if (Injected(HostCall::DosDelete, &code))
        return code;
    return unlink(path) == 0 ? 0 : LastError();
}

APIRET DosDeleteThrough(const char* path) {
    char* const resolved = realpath(path, nullptr);
    const APIRET rc = DosDelete(resolved ? resolved : path);
    free(resolved);
    return rc;
}

void DosBeep() {
    if (isatty(STDERR_FILENO)) {
        fputc('\a', stderr);
        fflush(stderr);
    }
}

void PrepareHostProcess() {
    signal(SIGXFSZ, SIG_IGN);
}

int StreamCreate(const char* path, FILE** stream) {
    *stream = nullptr;
    int code;
    if (Injected(HostCall::StreamCreate, &code))
        return code;
    *stream = fopen(path, "wb");
    return *stream ? 0 : errno;
}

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

// Whether the file open at `fd` is still the one at `path`: a run may have removed it, and
// another put a file of its own there, since it was opened.
bool StillAtItsName(int fd, const char* path) {
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && lstat(path, &named) == 0 && SameInode(held, named);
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

}  // namespace

int StreamCreateExclusive(const char* path, FILE** stream, int* claim) {
    *stream = nullptr;
    int code;
    if (Injected(HostCall::StreamCreateExclusive, &code))
        return code;
    const int busy = RemoveLeftOver(path);
    if (busy != 0)
        return busy;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    if (Claim(fd) == ClaimResult::HeldByAnother || !StillAtItsName(fd, path)) {
        close(fd);  // the name now belongs to the other run
        return EBUSY;
    }
    const int kept = claim ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : 0;
    *stream = kept >= 0 ? fdopen(fd, "wb") : nullptr;
    if (*stream) {
        if (claim)
            *claim = kept;
        return 0;
    }
    const int rc = errno;
    if (claim && kept >= 0)
        close(kept);
    unlink(path);
    close(fd);
    return rc;
}

void DropClaim(int claim) {
    close(claim);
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

int StreamDescriptor(FILE* stream) {
    return fileno(stream);
}

int FileSyncData(int descriptor) {
    int code;
    if (Injected(HostCall::FileSyncData, &code))
        return code;
    return fdatasync(descriptor) == 0 ? 0 : errno;
}

int StreamClose(FILE* stream) {
    int code;
    if (Injected(HostCall::StreamClose, &code)) {
        fclose(stream);
        return code;
    }
    return fclose(stream) == 0 ? 0 : errno;
}
