/*
 * Gives tests scratch directories, whole-file reads and writes, reproducible byte patterns, and
 * two ways to collect output. RunProgram prepares the child's arguments and environment before it
 * forks, points the child's streams at temporary files, waits for it to end and only then reads
 * the files back. BeginCapture and EndCapture form a pair around code that prints from within the
 * test process.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

extern char** environ;

ScratchDir::ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/delta-test-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the directory's real name.
    if (!mkdtemp(pattern.data()))
        abort();
    path = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, ToBytes(text));
}

// A file that cannot be opened gives the same empty result as a file with no bytes.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string ToText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Size 7 with 2 pairs and end 'x' repeats "ababx" and cuts it to "ababxab".
Bytes AbStretches(size_t size, int pairs, char end) {
    std::string unit;
    for (int i = 0; i < pairs; i++)
        unit += "ab";
    unit += end;
    std::string text;
    while (text.size() < size)
        text += unit;
    return ToBytes(text.substr(0, size));
}

// The standard fixes mt19937's sequence, so a seed gives the same bytes with any library; each
// byte is the top 8 of 32 bits.
Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(generator() >> 24);
    return bytes;
}

// The locale's variables are left out unless a test sets them: the progress bar's bytes follow
// the character set, and the tests expect the code-page-437 ones of the C locale.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& add,
                                          const std::vector<std::string>& unset) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool dropped = name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0;
        for (const auto& u : unset)
            dropped |= (u == name);
        // Dropping the inherited entry keeps the child from getting two values for one name.
        for (const auto& a : add)
            dropped |= (a.substr(0, a.find('=')) == name);
        if (!dropped)
            env.push_back(entry);
    }
    // Added after the filtering, so a name in both `add` and `unset` ends up set.
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

std::string ReadAll(int fd) {
    // A descriptor duplicated into a child shares its file offset, which the child's writes leave
    // at the end.
    lseek(fd, 0, SEEK_SET);
    std::string text;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(got));
    return text;
}

// The pointers lead into `strings`, which must outlive them unchanged; execve needs the closing
// null.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

namespace {

// In the child: puts standard output where the caller asked.
void SetStandardOutput(StandardOutput output, int captured) {
    if (output == StandardOutput::Captured) {
        dup2(captured, STDOUT_FILENO);
    } else if (output == StandardOutput::Closed) {
        close(STDOUT_FILENO);
    } else {
        // Once both ends are closed, standard output is the write end of a pipe without a reader,
        // so writing to it raises SIGPIPE or fails with EPIPE.
        int ends[2];
        if (pipe(ends) != 0)
            _exit(127);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
    }
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir, const std::vector<std::string>& env,
                         const std::vector<std::string>& unset, StandardOutput output) {
    // The child's streams go to files, so that neither can block on a full pipe.
    char outName[] = "/tmp/delta-out-XXXXXX";
    char errName[] = "/tmp/delta-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    // The open descriptors keep the unlinked files alive, and closing the last one frees them.
    unlink(outName);
    unlink(errName);

    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment(env, unset);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);

    // Resolved before the child's chdir, so a relative `program` is found from the test's own
    // directory, not from `workDir`.
    const std::string absolute = std::filesystem::absolute(program).string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(errFd, STDERR_FILENO);
        SetStandardOutput(output, outFd);
        // A signal the test ignores would stay ignored across exec.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(workDir.c_str()) != 0)
            _exit(127);
        execve(absolute.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProgramResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadAll(outFd);
    result.err = ReadAll(errFd);
    close(outFd);
    close(errFd);
    return result;
}

void BeginCapture() {
    // Text buffered before the capture goes to the real streams first.
    fflush(stdout);
    fflush(stderr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

Captured EndCapture() {
    fflush(stdout);
    fflush(stderr);
    Captured c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}
