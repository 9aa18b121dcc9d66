// The process as a whole: its signals and the terminal's bell.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "common/dos.h"

void DosBeep() {
    if (isatty(STDERR_FILENO)) {
        fputc('\a', stderr);
        fflush(stderr);
    }
}

void PrepareHostProcess() {
    signal(SIGXFSZ, SIG_IGN);
}
