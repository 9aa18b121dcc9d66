#include "kill/kill_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

extern char** environ;

namespace {

// The listings would slow the programs down and change where in a run a moment falls.
bool IsListingSwitch(const std::string& entry) {
    return entry.rfind("DELTAGEN=", 0) == 0 || entry.rfind("DELTAPLY=", 0) == 0;
}

// Everything the child needs is made before the fork, so that the child only redirects and execs.
[[noreturn]] void ExecQuietly(const Launch& launch, char** argv, char** envp) {
    const int devNull = open("/dev/null", O_RDWR);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        dup2(devNull, fd);
    if (chdir(launch.workDir.c_str()) != 0)
        _exit(127);
    execve(launch.program.c_str(), argv, envp);
    _exit(127);
}

long EnvironmentNumber(const char* name, long fallback) {
    const char* text = getenv(name);
    return text && *text ? strtol(text, nullptr, 10) : fallback;
}

void Append(Bytes* to, const Bytes& from, size_t at, size_t count) {
    to->insert(to->end(), from.begin() + static_cast<ptrdiff_t>(at),
               from.begin() + static_cast<ptrdiff_t>(at + count));
}

// One edit after a kept run of OLD; returns how far OLD is consumed by it.
size_t ApplyEdit(const Bytes& old, size_t at, std::mt19937& edits, size_t largestInsert,
                 Bytes* out) {
    switch (edits() % 4) {
        case 0:  // a few bytes changed in place, as a patched constant would be
            for (size_t k = 1 + edits() % 16; k > 0 && !out->empty(); k--)
                (*out)[out->size() - k] ^= static_cast<uint8_t>(1 + edits() % 127);
            return at;
        case 1: {
            Bytes fresh = RandomBytes(1 + edits() % largestInsert, edits());
            for (auto& b : fresh)
                b |= 0x80;
            out->insert(out->end(), fresh.begin(), fresh.end());
            return at;
        }
        case 2:
            return std::min(old.size(), at + 100 + edits() % 1000);
        default: {
            const size_t count = 500 + edits() % 4000;
            Append(out, old, edits() % (old.size() - count), count);
            return at;
        }
    }
}

// Tells of files created in a folder, so that a kill can follow a creation by microseconds
// without polling the folder from a busy loop that would take a core from the program.
struct CreationWatch {
    int fd = -1;
    CreationWatch(const std::string& folder) {
        fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd >= 0 && inotify_add_watch(fd, folder.c_str(), IN_CREATE) < 0) {
            close(fd);
            fd = -1;
        }
    }
    ~CreationWatch() {
        if (fd >= 0)
            close(fd);
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;
};

bool CreationReported(int fd, const std::string& name) {
    alignas(inotify_event) char events[4096];
    bool created = false;
    ssize_t got;
    while ((got = read(fd, events, sizeof events)) > 0) {
        for (char* e = events; e < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(e);
            created |= event->len > 0 && name == event->name;
            e += sizeof(inotify_event) + event->len;
        }
    }
    return created;
}

// Waits until `name` is created while the child runs; true when the child finished first (its
// status is then in `status`). Without inotify it polls without pausing.
bool FinishedBeforeCreation(pid_t pid, const CreationWatch& watch, const std::string& folder,
                            const std::string& name, int* status) {
    for (;;) {
        if (watch.fd >= 0) {
            pollfd ready = {watch.fd, POLLIN, 0};
            poll(&ready, 1, 1);
            if (CreationReported(watch.fd, name))
                return false;
        } else if (FileExists(folder + "/" + name)) {
            return false;
        }
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
    }
}

Nanoseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

RunOutcome RunAndKill(const Launch& launch, Nanoseconds killAfter, const std::string& watched) {
    // The default slack of 50 us would blur moments that are only microseconds apart.
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<std::string> argStrings = {launch.program};
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; e++) {
        if (!IsListingSwitch(*e))
            envStrings.push_back(*e);
    }
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);
    const bool watching = !watched.empty();
    const CreationWatch watch(watching ? launch.workDir : std::string());

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        ExecQuietly(launch, argv.data(), envp.data());
    int status = 0;
    const bool reaped =
        watching && FinishedBeforeCreation(pid, watch, launch.workDir, watched, &status);
    const auto appeared = std::chrono::steady_clock::now();
    if (!reaped && killAfter.count() >= 0) {
        std::this_thread::sleep_until((watching ? appeared : start) + killAfter);
        // A child that has already finished stays a zombie until it is reaped, so the signal
        // cannot reach another process.
        kill(pid, SIGKILL);
    }
    if (!reaped)
        waitpid(pid, &status, 0);
    RunOutcome outcome;
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.lasted = Since(start);
    outcome.lastedAfterWatched = !watching || reaped ? Nanoseconds{-1} : Since(appeared);
    return outcome;
}

std::optional<RunOutcome> TimeFullRun(const Launch& launch, const std::function<void()>& prepare,
                                      const std::string& watched) {
    std::vector<RunOutcome> runs;
    for (int run = 0; run < 3; run++) {
        prepare();
        runs.push_back(RunAndKill(launch, Nanoseconds{-1}, watched));
        if (runs.back().exitStatus != 0)
            return std::nullopt;
    }
    const auto middle = [&](Nanoseconds RunOutcome::*field) {
        std::vector<Nanoseconds> times;
        for (const RunOutcome& run : runs)
            times.push_back(run.*field);
        std::sort(times.begin(), times.end());
        return times[1];
    };
    RunOutcome typical = runs[1];
    typical.lasted = middle(&RunOutcome::lasted);
    typical.lastedAfterWatched = middle(&RunOutcome::lastedAfterWatched);
    return typical;
}

std::vector<Nanoseconds> KillMoments(int count, Nanoseconds span, uint32_t seed) {
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<int64_t> moment(0, span.count() * 12 / 10);
    std::vector<Nanoseconds> moments;
    for (int i = 0; i < count; i++)
        moments.push_back(Nanoseconds{moment(generator)});
    return moments;
}

int KillIterations(int fallback) {
    return static_cast<int>(EnvironmentNumber("KILL_ITERATIONS", fallback));
}

uint32_t KillSeed(uint32_t fallback) {
    return static_cast<uint32_t>(EnvironmentNumber("KILL_SEED", fallback));
}

FilePair MakeEditedPair(size_t length, uint32_t seed, size_t largestInsert) {
    FilePair pair;
    pair.oldBytes = RandomBytes(length, seed);
    for (auto& b : pair.oldBytes)
        b &= 0x7F;
    const Bytes& old = pair.oldBytes;
    std::mt19937 edits(seed ^ 0x5EED);
    size_t at = 0;
    while (at < old.size()) {
        const size_t keep = std::min<size_t>(old.size() - at, 32768 + edits() % 32768);
        Append(&pair.newBytes, old, at, keep);
        at = ApplyEdit(old, at + keep, edits, largestInsert, &pair.newBytes);
    }
    return pair;
}

std::set<std::string> DirectoryNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

void PrintTally(const std::string& title, const StateTally& tally) {
    printf("%s\n", title.c_str());
    for (const auto& [state, count] : tally)
        printf("  %5d  %s\n", count, state.c_str());
    fflush(stdout);
}
