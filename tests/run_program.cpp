#include "run_program.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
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
    if (options.killAfterSeconds >= 0) {
        struct timespec delay;
        delay.tv_sec = (time_t)options.killAfterSeconds;
        delay.tv_nsec = (long)((options.killAfterSeconds - delay.tv_sec) * 1e9);
        nanosleep(&delay, nullptr);
        kill(child, SIGKILL);
    }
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
