// Running the built installer as a real process, headless, in a folder;
// under another program (strace, setpriv), or with a file-size limit.
#ifndef LUMENAR_TESTS_RUN_PROGRAM_H
#define LUMENAR_TESTS_RUN_PROGRAM_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "kit_folder.h"

struct ProgramOptions {
    std::vector<std::string> wrapper;
    rlim_t fileSizeLimit = RLIM_INFINITY; // exceeding it fails the write, as a full disk does
    std::vector<std::string> environment; // NAME=VALUE settings added for the program
};

struct ProgramRun {
    int status; // the exit status, or 128 plus the signal that ended it
    std::string output;
};

ProgramRun RunProgram(const std::string &program, const fs::path &directory,
                      const std::vector<std::string> &arguments = {}, const ProgramOptions &options = {});

// Reads an strace trace from a pipe until the line that says a process
// was stopped by SIGSTOP, and returns that process's number; or 0 when the
// trace ends (every writer gone) without one.
pid_t WaitForStraceStop(int trace);

// Runs the program under strace, stopped (SIGSTOP) right after its
// when-th call of a kind, while whileHeld runs; then it goes on. *held says
// whether the run reached that call. No clock decides anything: the test
// waits for strace's line that the program stopped, or for the run's end.
ProgramRun RunHeldAfterCall(const std::string &program, const fs::path &directory, const std::string &call, int when,
                            const std::function<void()> &whileHeld, bool *held, const ProgramOptions &options = {});

#endif
