/*
 * Runs a routine under test and records what it returned, what it printed and what it left on
 * disk. A routine runs either in this process or in a forked child, and both ways fill the same
 * RoutineRun. Folder snapshots are taken before and after a run and compared as maps, with the
 * differences put into words for a failed check. The remaining helpers read error reports, build
 * files and mode bits.
 */
#include "faults/fault_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/build_format.h"

using namespace delta;

namespace {

// Files up to this size are compared byte for byte; beyond it (sparse giants) by size and time.
constexpr uint64_t kComparedBytes = 64 << 20;

int AnonymousFile() {
    char name[] = "/tmp/delta-fault-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        abort();
    // The name goes at once, but the file lives until its last descriptor is closed, so nothing is
    // left behind even if a run crashes.
    unlink(name);
    return fd;
}

}  // namespace

RoutineRun RunHere(const std::function<Status()>& routine) {
    BeginCapture();
    const Status status = routine();
    // Must come before the capture ends, or text still buffered would miss it.
    fflush(nullptr);
    const Captured console = EndCapture();
    return {true, status, -1, 0, console.out, console.err};
}

RoutineRun RunInChild(const std::function<Status()>& routine) {
    const int outFd = AnonymousFile();
    const int errFd = AnonymousFile();
    int statusPipe[2];
    if (pipe(statusPipe) != 0)
        abort();
    // Empties the buffers before the fork; otherwise the child would inherit pending text and
    // print it a second time.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(statusPipe[0]);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        const Status status = routine();
        // The status travels by pipe because an exit status keeps only 8 bits: 10159 would arrive
        // as 175.
        if (write(statusPipe[1], &status, sizeof status) != sizeof status)
            _exit(126);
        // _exit does not flush stdio, so it is done by hand.
        fflush(nullptr);
        _exit(0);
    }
    // While the parent holds a write end, the read below would never see end of file from a child
    // that died without writing.
    close(statusPipe[1]);
    RoutineRun run = {false, 0, -1, 0, "", ""};
    Status status;
    run.returned = read(statusPipe[0], &status, sizeof status) == sizeof status;
    close(statusPipe[0]);
    int wait = 0;
    // The child flushes after sending its status, so its output is complete only once it has
    // ended.
    waitpid(pid, &wait, 0);
    if (run.returned)
        run.status = status;
    else if (WIFEXITED(wait))
        run.exitCode = WEXITSTATUS(wait);
    else if (WIFSIGNALED(wait))
        run.signal = WTERMSIG(wait);
    run.out = ReadAll(outFd);
    run.err = ReadAll(errFd);
    close(outFd);
    close(errFd);
    return run;
}

int ReportCount(const std::string& err) {
    int count = 0;
    for (size_t at = err.find("\nERROR(@"); at != std::string::npos;
         at = err.find("\nERROR(@", at + 1))
        count++;
    return count;
}

FolderState SnapshotFolder(const std::string& folder) {
    FolderState state;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0)
            continue;
        // A folder's own size is recorded as 0, so it never counts as a change.
        EntryState e = {S_ISDIR(st.st_mode),
                        S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size),
                        st.st_mode,
                        st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                        {}};
        if (S_ISREG(st.st_mode) && e.size <= kComparedBytes)
            e.bytes = ReadFileBytes(entry.path());
        state[std::filesystem::relative(entry.path(), folder).string()] = e;
    }
    return state;
}

std::string DescribeChanges(const FolderState& before, const FolderState& after) {
    std::string text;
    for (const auto& [name, entry] : after) {
        const auto was = before.find(name);
        if (was == before.end())
            text += "  new: " + name + " (" + std::to_string(entry.size) + " bytes)\n";
        else if (!(was->second == entry))
            text += "  changed: " + name + "\n";
    }
    for (const auto& [name, entry] : before) {
        if (!after.count(name))
            text += "  gone: " + name + "\n";
    }
    return text;
}

Bytes CommandsOf(const Bytes& buildFile) {
    if (buildFile.size() < kHeaderSize)
        return {};
    BuildFileHeader header;
    DecodeHeader(buildFile.data(), &header);
    const Bytes body(buildFile.begin() + kHeaderSize, buildFile.end());
    if (header.uncompressedLength == 0)
        return body;
    Bytes commands(header.uncompressedLength);
    // Capacity going in, actual length coming out; a stream longer than the header declares fails
    // and gives an empty result.
    uLongf size = commands.size();
    if (uncompress(commands.data(), &size, body.data(), body.size()) != Z_OK)
        return {};
    commands.resize(size);
    return commands;
}

int ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
