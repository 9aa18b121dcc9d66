#include "programs/signals.h"

#include <csignal>
#include <initializer_list>

#include "delta.h"

namespace {

volatile int cancel = 0;
volatile sig_atomic_t caught = 0;

void OnEndingSignal(int number) {
    caught = number;
    cancel = 1;
}

}  // namespace

void CatchEndingSignals() {
    struct sigaction action = {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    // A read or write that the signal interrupts goes on: the run sees the flag at its next step.
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal that whoever started the program ignores (nohup's SIGHUP) stays ignored.
        struct sigaction before;
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
}

volatile int* CancelFlag() {
    return &cancel;
}

int CaughtSignal() {
    return caught;
}

uint32_t ExitStatusAfterSignals(uint32_t status) {
    if (status == DELTA_CANCELLED && CaughtSignal() != 0)
        return 128 + static_cast<uint32_t>(CaughtSignal());
    return status;
}
