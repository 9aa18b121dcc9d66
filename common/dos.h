// The operating-system layer.
//
// The programs were designed around a small set of operating-system services, each returning 0 or
// a return code that is printed as "DosRc" and passed up as the status. This layer offers those
// services under their traditional names, implemented on POSIX. A return code is the host's errno
// value of the call that failed. Only this layer knows the host; every caller keeps the same
// calling sequence whatever the host is. The services are implemented in files named after what
// they hold: dos_files (reading whole files), dos_views (mapping them), dos_memory, dos_dates,
// dos_names (sameness, the temporary name, renaming, removing), dos_streams (the temporary file)
// and dos_process.
//
// Every service, and every stream function below, can be made to fail on purpose by a test (see
// host_seam.h), so that each failure site of the programs can be driven.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace delta {

using APIRET = uint32_t;  // 0 or the host's errno value
using HFILE = int;

// The return code for a request that makes no sense, such as memory of 0 bytes.
constexpr APIRET ERROR_INVALID_PARAMETER = 87;

// A last-write stamp in the packed FAT forms: date = day | month << 5 | (year - 1980) << 9,
// time = seconds / 2 | minutes << 5 | hours << 11. Zero in either word means "unknown".
struct FileDateTime {
    uint16_t date;
    uint16_t time;
};

// Opens an existing file for reading; never creates one. A path that is not a regular file fails
// (EISDIR for a directory).
APIRET DosOpen(const char* path, HFILE* handle);
// The file's size. A file of 4 GiB or more does not fit the format's 32-bit sizes: EFBIG.
APIRET DosQueryFileInfo(HFILE handle, uint32_t* fileSize);
// Reads until `size` bytes have arrived or the file ends; *bytesRead tells how many arrived.
APIRET DosRead(HFILE handle, void* buffer, uint32_t size, uint32_t* bytesRead);
APIRET DosClose(HFILE handle);

// One block of exactly `size` bytes that never moves. A request for 0 bytes fails with
// ERROR_INVALID_PARAMETER; a request the host cannot meet with ENOMEM.
APIRET DosAllocMem(void** block, uint64_t size);
APIRET DosFreeMem(void* block);

// A view of the whole open file, `size` bytes, mapped for reading instead of read into a block:
// no fresh memory to fill, no copy. It is the file itself and no snapshot: it shows a change that
// another process makes to the file later, and a part the file no longer has (it was cut shorter)
// reads as zero bytes, instead of ending the program with a bus error. A request for 0 bytes fails
// with ERROR_INVALID_PARAMETER; a file system that cannot map files fails with its host's code.
APIRET MapFileView(HFILE handle, uint32_t size, const uint8_t** view);
// Whether the view's file has been cut shorter since it was mapped, so that a part of the view
// reads as zeros. (The view holds a descriptor of the file until it is unmapped.)
bool FileViewWasCut(const uint8_t* view);
void UnmapFileView(const uint8_t* view, uint32_t size);

// The last-write date and time of a file, in local time. A time the packed forms cannot hold
// (before 1980 or after 2107) fails with EOVERFLOW.
APIRET DosQueryPathInfo(const char* path, FileDateTime* stamp);
APIRET DosSetPathInfo(const char* path, FileDateTime stamp);

// The temporary name for `target`: in the target's directory, its final component's name part
// followed by ".(T)". When that name would be the target, the OLD file or the build file (by name
// or by being the same file), ".(T)" is appended to the whole target name instead.
APIRET DosEditName(const char* target, const char* oldName, std::string* temporaryName,
                   const char* buildName = nullptr);

// Whether both names lead to one existing file, through any symbolic or hard links.
bool SameFile(const char* a, const char* b);
// Whether the name leads to the regular file that standard output writes to.
bool IsWhereMessagesGo(const char* path);

// Replaces `to` by `from` with one atomic rename, then flushes the directory to disk. A device, a
// FIFO or a socket at `to`, or a link that leads to one, is not replaced: EINVAL; nor is a file
// that another process has claimed (a live run's temporary file, or anyone's flock): EBUSY.
APIRET DosMove(const char* from, const char* to);
// Removes a file; ENOENT when there is none.
APIRET DosDelete(const char* path);

// Streams. The programs write their output files through fully buffered C streams; these wrap the
// C library's calls so that they can fail on purpose in tests. Each returns 0 or an errno value;
// StreamWrite returns the number of bytes written and leaves errno set when it is short.

// Opens `path` for binary writing, creating or truncating it ("wb"); a regular file is claimed
// until the stream is closed, or, when `claim` is given, until the descriptor placed there is
// dropped too (ReleaseClaim). A file that another process has claimed (a live run, or anyone
// holding an flock on it) is left as it is: EBUSY.
// `*created` (when given) tells whether this call made the file, which was not there before.
int StreamCreate(const char* path, FILE** stream, int* claim = nullptr, bool* created = nullptr);
// Creates a fresh private file at `path` for binary writing, and claims it. A file already there
// that no one claims (a left-over of a run that ended) is removed first; one that another live run
// claims is left alone and the call fails with EBUSY. A file whose claim cannot be tested (where
// the file system has no locks, or the file cannot be opened) is left alone too, and the call
// fails with EEXIST. A symbolic link there is never followed.
// The claim ends with the stream, or, when `claim` is given, with the descriptor placed there
// (ReleaseClaim), so that it can outlast the stream until the file has been renamed or removed.
// Without `removeLeftOver`, anything at the name is kept, and the call fails with EEXIST.
int StreamCreateExclusive(const char* path, FILE** stream, int* claim = nullptr,
                          bool removeLeftOver = true);
void ReleaseClaim(int claim);
// Whether `path` still leads to the claimed file, through any links.
bool ClaimStandsAt(int claim, const char* path);
// Cuts the claimed file to nothing, wherever it now stands, when it is a regular file.
void EmptyClaimedFile(int claim);
// The size of the file behind `claim` while that file still stands at `path`; -1 once something
// else stands there (another process renamed a file over the name, or removed it).
int64_t ClaimedFileSize(int claim, const char* path);
// Opens the file of `stream` once more for writing, with a descriptor and a position of its own
// (at the start), so that another thread can write another part of the same file through a stream
// of its own. The file is reached through the stream's open descriptor, never by name, so it is
// the same file whatever has since happened at the name.
int StreamOpenAgain(FILE* stream, FILE** again);
// A stream that writes into the `size` bytes at `block`, or into the null device; they are not
// claimed and need no buffer of the caller's.
int StreamOpenInMemory(void* block, size_t size, FILE** stream);
int StreamOpenNowhere(FILE** stream);
void StreamSetBuffer(FILE* stream, char* buffer, size_t size);
size_t StreamWrite(FILE* stream, const void* bytes, size_t count);
// How the stream's buffer stands, so that a caller can read bytes while they sit there: a write of
// fewer than StreamRoom bytes goes into the buffer at StreamBufferTail and passes nothing to the
// file. Where the C library does not show its buffer, the room is 0 and the tail null.
size_t StreamRoom(FILE* stream);
const uint8_t* StreamBufferTail(FILE* stream);
int StreamSeekStart(FILE* stream);
int StreamSeekTo(FILE* stream, uint64_t offset);
// Gives the stream's file the permission bits of `model`, or of `fallback` when `model` does not
// exist or is not a regular file (a link to a folder, say).
int StreamTakePermissions(FILE* stream, const char* model, const char* fallback);
// Starts the disk on the file's data handed to the system so far and returns without waiting, so
// that a long file is mostly on its way by the time StreamSync waits for all of it. Only a hint,
// like the read-ahead advice of DosOpen: StreamSync gives the guarantee and reports any failure.
void StreamStartWriteback(FILE* stream);
// Flushes the stream and its file's data to the disk.
int StreamSync(FILE* stream);
int StreamClose(FILE* stream);

}  // namespace delta
