#include "support/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {

int UnnamedFile() {
    char name[] = "/tmp/delta-run-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        abort();
    unlink(name);
    return fd;
}

// The pseudo-terminal's controlling side and the name of its other side.
int OpenTerminal(std::string* other) {
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname(fd) == nullptr)
        abort();
    *other = ptsname(fd);
    return fd;
}

// The signals the program was given a handler for, from the SigCgt line of its status; 0 when
// the process is not (yet) running `program`.
unsigned long long CaughtSignals(pid_t pid, const std::string& program) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (std::filesystem::read_symlink(proc + "/exe", error) != program)
        return 0;
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0)
            return strtoull(line.c_str() + 7, nullptr, 16);
    }
    return 0;
}

}  // namespace

StartedProgram::StartedProgram(const ProgramStart& start) {
    outFd_ = UnnamedFile();
    errFd_ = UnnamedFile();
    std::string terminalName;
    if (start.outputTerminal)
        terminal_ = OpenTerminal(&terminalName);

    std::vector<std::string> argStrings = {start.program};
    argStrings.insert(argStrings.end(), start.args.begin(), start.args.end());
    std::vector<std::string> envStrings = ChildEnvironment(start.env, start.unset);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);
    const std::string absolute = std::filesystem::absolute(start.program).string();
    program_ = std::filesystem::weakly_canonical(absolute).string();
    const std::string input = start.input.empty() ? "/dev/null" : start.input;

    pid_ = fork();
    if (pid_ == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out =
            start.outputTerminal ? open(terminalName.c_str(), O_RDWR | O_NOCTTY) : outFd_;
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(errFd_, STDERR_FILENO);
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(number, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(start.workDir.c_str()) != 0)
            _exit(127);
        execve(absolute.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    for (const int fd : {outFd_, errFd_, terminal_}) {
        if (fd >= 0)
            close(fd);
    }
}

bool StartedProgram::WaitUntilCatching(int signal, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (Ended())
            return false;
        if (CaughtSignals(pid_, program_) >> (signal - 1) & 1)
            return true;
    }
    return false;
}

bool StartedProgram::Ended() {
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_)
        reaped_ = true;
    return reaped_;
}

void StartedProgram::Signal(int signal) {
    // A program that has ended stays a zombie until it is reaped: the signal reaches no other.
    if (!reaped_)
        kill(pid_, signal);
}

ProgramResult StartedProgram::Wait() {
    if (!reaped_) {
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    ProgramResult result;
    result.exitStatus = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    if (terminal_ >= 0) {
        fcntl(terminal_, F_SETFL, O_NONBLOCK);
        char chunk[4096];
        ssize_t got;
        while ((got = read(terminal_, chunk, sizeof chunk)) > 0)
            result.out.append(chunk, static_cast<size_t>(got));
    } else {
        result.out = ReadAll(outFd_);
    }
    result.err = ReadAll(errFd_);
    return result;
}

ProgramResult RunProgramWith(const ProgramStart& start) {
    StartedProgram program(start);
    return program.Wait();
}
