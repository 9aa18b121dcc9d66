// Names of files: sameness, the temporary name, renaming and removing.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/dos.h"
#include "common/dos_shared.h"

using namespace dos_layer;

int dos_layer::OpenFolderOf(const char* path) {
    const std::string name(path);
    const size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
