// measure [-o FILE] [-t SECONDS] [-w MIB] [--] COMMAND [ARG...]
//
// Runs COMMAND, waits for it and writes one line of key=value fields, so that the benchmark
// scripts need no external `time`:
//
//   exit=0 signal=0 timed_out=0 wall_s=1.234567 maxrss_kib=81234
//
// wall_s is monotonic wall time from fork to reap; maxrss_kib is the child's peak resident set
// (getrusage RUSAGE_CHILDREN, which covers only that one child since measure starts no other).
// The line goes to FILE (replaced) or, without -o, to stderr, so the command's own output stays
// untouched. With -t the command is killed after SECONDS and timed_out=1. With -w, MIB MiB of memory
// in huge pages are filled and given back just before the command starts (see WarmMemory). measure exits with the
// command's exit code, 128 + the signal that ended it, 124 after a time-out, 127 when it could
// not be started.
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
    const char* resultPath = nullptr;
    double timeLimit = 0;  // seconds; 0: none
    long warmMib = 0;
    char** command = nullptr;
};

struct Outcome {
    int exitCode = 0;
    int signal = 0;
    bool timedOut = false;
    double wallSeconds = 0;
    long maxRssKib = 0;
};

volatile sig_atomic_t alarmRang = 0;

void OnAlarm(int) {
    alarmRang = 1;
}

void PrintUsage() {
    std::fprintf(stderr, "usage: measure [-o FILE] [-t SECONDS] [--] COMMAND [ARG...]\n");
}

bool ParseOptions(int argc, char** argv, Options* options) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string flag = argv[i];
        if (flag == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            return false;
        }
        if (flag == "-o") {
            options->resultPath = argv[++i];
        } else if (flag == "-t") {
            options->timeLimit = std::atof(argv[++i]);
        } else if (flag == "-w") {
            options->warmMib = std::atol(argv[++i]);
        } else {
            return false;
        }
    }
    options->command = argv + i;
    return i < argc;
}

double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// A one-shot timer whose signal interrupts waitpid (no SA_RESTART), so the wait can kill.
void ArmTimeLimit(double seconds) {
    struct sigaction action = {};
    action.sa_handler = OnAlarm;
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer = {};
    timer.it_value.tv_sec = static_cast<time_t>(seconds);
    timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - timer.it_value.tv_sec) * 1e6);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

int WaitKillingOnAlarm(pid_t child, Outcome* outcome) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("measure: waitpid");
            std::exit(127);
        }
        if (alarmRang && !outcome->timedOut) {
            outcome->timedOut = true;
            kill(child, SIGKILL);
        }
    }
    return status;
}

// On a virtual machine that gives the host back the memory its guest leaves free, the first touch
// of such memory costs far more than on bare metal: a run of deltagen took 0.75 s of system time
// right after a 7-second zstd run and 0.02 s when it came straight after another of its own. Huge
// pages, which the programs ask for, are not the pages that a small process frees, so the memory
// is filled in huge pages here and given back, just before the command starts, and every command
// finds hot memory of the kind it takes.
void WarmMemory(long mib) {
    if (mib <= 0)
        return;
    const size_t size = static_cast<size_t>(mib) << 20;
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return;
    madvise(block, size, MADV_HUGEPAGE);
    std::memset(block, 1, size);
    munmap(block, size);
}

Outcome Run(const Options& options) {
    WarmMemory(options.warmMib);
    Outcome outcome;
    double start = Now();
    pid_t child = fork();
    if (child < 0) {
        std::perror("measure: fork");
        std::exit(127);
    }
    if (child == 0) {
        execvp(options.command[0], options.command);
        std::fprintf(stderr, "measure: cannot run %s: %s\n", options.command[0],
                     std::strerror(errno));
        _exit(127);
    }
    if (options.timeLimit > 0) {
        ArmTimeLimit(options.timeLimit);
    }
    int status = WaitKillingOnAlarm(child, &outcome);
    outcome.wallSeconds = Now() - start;
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);
    outcome.maxRssKib = usage.ru_maxrss;  // Linux reports kilobytes
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

void Report(const Options& options, const Outcome& outcome) {
    FILE* out = stderr;
    if (options.resultPath != nullptr) {
        out = std::fopen(options.resultPath, "w");
        if (out == nullptr) {
            std::perror("measure: cannot write the result");
            std::exit(127);
        }
    }
    std::fprintf(out, "exit=%d signal=%d timed_out=%d wall_s=%.6f maxrss_kib=%ld\n",
                 outcome.exitCode, outcome.signal, outcome.timedOut ? 1 : 0, outcome.wallSeconds,
                 outcome.maxRssKib);
    if (out != stderr) {
        std::fclose(out);
    }
}

int ExitCodeOf(const Outcome& outcome) {
    if (outcome.timedOut) {
        return 124;
    }
    return outcome.signal != 0 ? 128 + outcome.signal : outcome.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        PrintUsage();
        return 127;
    }
    Outcome outcome = Run(options);
    Report(options, outcome);
    return ExitCodeOf(outcome);
}
