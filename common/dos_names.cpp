// Names of files: sameness, the temporary name, renaming and removing.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dos.h"
#include "common/dos_shared.h"

namespace delta {

using namespace dos_layer;

namespace {

// The folder part of a path: "." for a bare name, "/" for a name at the root.
std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int dos_layer::OpenFolderOf(const char* path) {
    return open(FolderPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool SameFile(const char* a, const char* b) {
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && SameInode(sa, sb);
}

bool IsWhereMessagesGo(const char* path) {
    // Only a file keeps what is written to it in one order; a terminal or the null device can take
    // both.
    struct stat named;
    if (stat(path, &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    struct stat st;
    return fstat(STDOUT_FILENO, &st) == 0 && SameInode(st, named);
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

// Makes a rename survive a power cut; the rename itself has already happened, so a failure here
// changes nothing the caller could act on.
void SyncDirectoryOf(const char* path) {
    const int fd = OpenFolderOf(path);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

bool IsInProc(const std::string& path) {
    char* const resolved = realpath(FolderPart(path).c_str(), nullptr);
    const bool inProc =
        resolved && (strcmp(resolved, "/proc") == 0 || strncmp(resolved, "/proc/", 6) == 0);
    free(resolved);
    return inProc;
}

// The kernel's names of open files (/proc/self/fd/1, to which /dev/stdout and /dev/fd/1 lead) stand
// for a stream, whatever the stream is now. The link that leads there is followed hop by hop, since
// the last hop resolves to wherever the stream goes, a regular file included.
bool LeadsToAnOpenFileName(const char* path) {
    constexpr int kMostHops = 40;  // the host's own limit on links in a path
    std::string at = path;
    for (int hop = 0; hop < kMostHops; hop++) {
        if (IsInProc(at))
            return true;
        struct stat st;
        char text[PATH_MAX];
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return false;
        const ssize_t length = readlink(at.c_str(), text, sizeof text - 1);
        if (length < 0)
            return false;
        text[length] = '\0';
        at = text[0] == '/' ? std::string(text) : FolderPart(at) + "/" + text;
    }
    return false;
}

// rename puts a file in the place of a device, a FIFO or a socket as readily as in the place of a
// file, and `deltaply BUILD OLD /dev/null` run as root would leave /dev/null a regular file; the
// same goes for a link that leads to one, or to the name of an open file: `deltaply BUILD OLD
// /dev/stdout > out` would put a regular file in the place of the system's /dev/stdout. Only
// files, links to files and links to nothing are replaced; rename itself refuses directories.
bool IsSpecialFile(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        if (LeadsToAnOpenFileName(path))
            return true;
        if (stat(path, &st) != 0)
            return false;  // a link to nothing
    }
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
    // A live run's temporary file is its own until its run ends: the run may still rename it into
    // its target's place or remove it, by name, and would then take this file instead.
    if (ClaimedByAnother(to))
        return EBUSY;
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

}  // namespace delta
