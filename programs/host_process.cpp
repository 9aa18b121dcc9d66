// The process as a whole: its standard streams, its signals and the terminal's bell.
#include "programs/host_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

void Beep() {
    if (isatty(STDERR_FILENO)) {
        fputc('\a', stderr);
        fflush(stderr);
    }
}

namespace {

// A program started with standard output closed would otherwise give that number to the first file
// it opens, and every later message would be written into the file. Taken in order, the closed
// number is the lowest free one, which the open fills.
void OpenClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDWR);
    }
}

}  // namespace

void PrepareHostProcess() {
    OpenClosedStandardStreams();
    // Each thread that allocates would get a malloc arena of its own, 64 MiB of address space that
    // stays reserved after the thread ends. Under `ulimit -v` that made a run fail with a larger
    // limit where a smaller one, too small for the threads to start, succeeded. Every large block
    // here is one allocation, so one arena costs nothing measurable.
    mallopt(M_ARENA_MAX, 1);
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // A fault on a view of a file that was cut shorter must reach the library's guard, which reads
    // it as zeros. A program started with SIGBUS blocked (the mask is inherited across exec)
    // would be killed by it instead. Unblocked before any thread starts, it is unblocked in all.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}
