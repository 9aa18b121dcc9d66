/*
 * Both entry points refill the calling thread's one context from the current Switches and return
 * its address, so a later call on the same thread changes what an earlier pointer shows.
 */
#include "support/test_run.h"

#include "programs/console.h"

using namespace delta;

RunSwitches Switches;

namespace {

struct TestRun {
    RunContext context;
    Console console;
};

thread_local TestRun run;

RunContext* Prepare(bool console) {
    delta_options options;
    delta_options_init(&options);
    options.threads = Switches.threads ? DELTA_THREADS_AUTO : 1;
    if (console) {
        // The callbacks get this console's address, so it is not a local.
        run.console = {stdout, false, false, 0};
        options.callbacks = ConsoleCallbacks(&run.console, Switches.listing);
        if (!Switches.progressBar)
            options.callbacks.progress = nullptr;
    }
    PrepareRunContext(&run.context, &options);
    return &run.context;
}

}  // namespace

RunContext* ConsoleRun() {
    return Prepare(true);
}

RunContext* QuietRun() {
    return Prepare(false);
}
