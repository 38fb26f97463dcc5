#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

ProgramRun RunProgram(const std::string &program, const fs::path &directory,
                      const std::vector<std::string> &arguments, const ProgramOptions &options)
{
    std::vector<std::string> command = options.wrapper;
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &word : command)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return { -1, "" };
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], 1);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const std::string &setting : options.environment)
            putenv(strdup(setting.c_str()));
        if (options.fileSizeLimit != RLIM_INFINITY) {
            // An ignored signal stays ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = { options.fileSizeLimit, options.fileSizeLimit };
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (chdir(directory.c_str()) != 0)
            _exit(127);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    // The program writes one short line, well within a pipe's buffer.
    ProgramRun run{ -1, "" };
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

pid_t WaitForStraceStop(int trace)
{
    // One byte at a time, so that nothing after the line is taken from
    // the pipe; a trace is short.
    std::string line;
    char c;
    while (read(trace, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.find("--- stopped by SIGSTOP ---") != std::string::npos)
            return (pid_t)atol(line.c_str()); // its first word is the process's number (-f)
        line.clear();
    }
    return 0;
}

ProgramRun RunHeldAfterCall(const std::string &program, const fs::path &directory, const std::string &call, int when,
                            const std::function<void()> &whileHeld, bool *held, const ProgramOptions &options)
{
    // strace writes its trace into a pipe that this process reads; the
    // write end is inherited by strace (as /dev/fd/N) and closed here once
    // the run has ended, so the trace's end is the run's end.
    int trace[2];
    *held = false;
    if (pipe2(trace, O_CLOEXEC) != 0 || fcntl(trace[1], F_SETFD, 0) != 0)
        return { -1, "" };
    std::vector<std::string> arguments = { "-f",
                                           "-qq",
                                           "-o",
                                           "/dev/fd/" + std::to_string(trace[1]),
                                           "-e",
                                           "trace=" + call,
                                           "-e",
                                           "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(when),
                                           program };
    ProgramRun run{ -1, "" };
    std::thread runner([&]() {
        run = RunProgram("strace", directory, arguments, options);
        close(trace[1]);
    });
    pid_t stopped = WaitForStraceStop(trace[0]);
    if (stopped) {
        *held = true;
        whileHeld();
        kill(stopped, SIGCONT);
    }
    // The rest of the trace is read, so that strace never waits on a full
    // pipe.
    char rest[4096];
    while (read(trace[0], rest, sizeof rest) > 0) {
    }
    runner.join();
    close(trace[0]);
    return run;
}
