#include "run_program.h"

#include <atomic>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <thread>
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

ProgramRun RunHeldAfterCall(const std::string &program, const fs::path &directory, const std::string &call, int when,
                            const std::function<void()> &whileHeld, bool *held, const ProgramOptions &options)
{
    fs::path log = directory.parent_path() / (directory.filename().string() + ".held.log");
    fs::remove(log);
    std::vector<std::string> arguments = { "-f", "-qq", "-o", log.string(), "-e", "trace=" + call, "-e",
                                           "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(when), program };
    std::atomic<bool> ended{ false };
    ProgramRun run{ -1, "" };
    std::thread runner([&]() {
        run = RunProgram("strace", directory, arguments, options);
        ended = true;
    });
    // strace writes the line as soon as the program stops; its first word
    // is the program's process number (-f).
    *held = false;
    pid_t stopped = 0;
    while (!ended && !stopped) {
        std::ifstream lines(log);
        std::string line;
        while (std::getline(lines, line))
            if (line.find("--- stopped by SIGSTOP ---") != std::string::npos)
                stopped = (pid_t)atol(line.c_str());
        if (!stopped)
            usleep(10 * 1000);
    }
    if (stopped) {
        *held = true;
        whileHeld();
        kill(stopped, SIGCONT);
    }
    runner.join();
    fs::remove(log);
    return run;
}
