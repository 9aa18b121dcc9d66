// The process as a whole, as each program prepares it: its standard streams, its signals and the
// terminal's bell.
#pragma once

// One audible signal: a BEL on the error stream, and only when that is a terminal.
void Beep();

// What the host would do to the process before a failure could be reported, it is asked not to:
// a write past the file-size limit (ulimit -f) then fails with EFBIG, and the program reports that
// where it writes and cleans up, instead of being killed by SIGXFSZ; a message to a pipe whose
// reader has gone fails like any other message that cannot be printed, instead of killing the run
// by SIGPIPE. A standard stream that was closed is opened on the null device, so that no file the
// programs open takes its number and receives their messages. All threads share one malloc arena,
// so that address space a thread reserved does not outlive it. SIGBUS, which whoever started the
// program may have blocked, is unblocked, so that a view of a file cut shorter reads as zeros
// instead of ending the run (the library maps large files). Called once at start-up, before any
// thread.
void PrepareHostProcess();
