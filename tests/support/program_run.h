// Running a built program in the ways RunProgram does not: standard input fed from a file,
// standard output on a pseudo-terminal, and a program left running so that a test can signal it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

struct ProgramStart {
    std::string program;
    std::vector<std::string> args;
    std::string workDir = ".";
    // As RunProgram's: added to the environment, removed from it; the locale's variables are
    // dropped unless `env` sets them.
    std::vector<std::string> env;
    std::vector<std::string> unset;
    std::string input;            // the file standard input reads; empty: /dev/null
    bool outputTerminal = false;  // standard output on a pseudo-terminal instead of a file
};

// A program started in its own child process. Its streams go to unnamed files (standard output
// to the terminal when asked), so that it never blocks on them. SIGINT, SIGTERM and SIGHUP start
// with their default actions, whatever the test process inherited. A program still running at
// the end is killed.
class StartedProgram {
  public:
    explicit StartedProgram(const ProgramStart& start);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Waits until the program has a handler of its own for `signal` (as /proc shows it); false
    // when it ended first or `timeout` passed.
    bool WaitUntilCatching(int signal, std::chrono::milliseconds timeout);
    // True once the program has ended; it is then reaped.
    bool Ended();
    void Signal(int signal);
    // Reaps the program and gives what it printed; exitStatus is -1 when a signal killed it.
    ProgramResult Wait();

  private:
    std::string program_;  // its resolved path, as /proc names the image a process runs
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int outFd_ = -1;
    int errFd_ = -1;
    int terminal_ = -1;  // the pseudo-terminal's controlling side
};

// Starts the program and waits for it.
ProgramResult RunProgramWith(const ProgramStart& start);
