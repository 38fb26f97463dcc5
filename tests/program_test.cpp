// The built program, run as a process in a kit folder with no display.
#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <sstream>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cannot_run.h"
#include "kit_folder.h"
#include "run_program.h"

static ProgramRun RunProgram(const fs::path &directory, const std::vector<std::string> &arguments = {})
{
    return RunProgram(LUMENAR_PROGRAM, directory, arguments);
}

TEST(Program, InstallsAKitFromItsCurrentDirectory)
{
    TemporaryFolder temporary;
    const fs::path &kit = temporary.path;
    WriteFile(kit / "lumenar.h", "header");
    WriteFile(kit / "lumenar.lib", "library");
    WriteFile(kit / "readme.txt", "readme");

    // Arguments change nothing but the title, here "x".
    ProgramRun run = RunProgram(kit, {"--help", "/tmp/x"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "x: Lumenar successfully installed!\n");
    EXPECT_EQ(FileNames(kit), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "lumenar.h"), "header");
    EXPECT_EQ(ReadFile(kit / "LIB" / "lumenar.lib"), "library");

    run = RunProgram(kit);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "lumenar-install: Lumenar successfully installed!\n");
}

TEST(Program, ReportsFailureWithStatusOne)
{
    TemporaryFolder temporary;
    const fs::path &kit = temporary.path;
    fs::create_directory(kit / "LIB");
    fs::create_directory(kit / "LIB" / "blocked.lib");
    WriteFile(kit / "LIB" / "blocked.lib" / "inside", "keeps the folder busy");
    WriteFile(kit / "blocked.lib", "library");
    KitContents before = ReadKit(kit);

    ProgramRun run = RunProgram(kit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "lumenar-install: Lumenar was not installed completely: 1 file could not be moved.\n"
                          "blocked.lib: its copy could not be made in LIB: " + std::string(strerror(EISDIR)) + "\n");
    EXPECT_EQ(LostFiles(kit, before), "");
}

TEST(Program, RefusesAVanishedCurrentDirectory)
{
    TemporaryFolder kit;
    fs::create_directory(kit.path / "gone");
    // The shell enters the folder, removes it, and becomes the program.
    ProgramOptions vanished;
    vanished.wrapper = { "sh", "-c", "cd gone && rmdir ../gone && exec \"$0\"" };
    ProgramRun run = RunProgram(LUMENAR_PROGRAM, kit.path, {}, vanished);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "lumenar-install: Lumenar could not be installed: the current directory cannot be used.\n");
    EXPECT_TRUE(fs::is_empty(kit.path));
}

TEST(Program, DisplayThatCannotBeOpenedGivesTheLine)
{
    // Display names that no server answers to: the box cannot be shown, so
    // the message goes to standard output as with no display at all.
    static const char *const settings[] = { "DISPLAY=:65000", "WAYLAND_DISPLAY=lumenar-test-no-such-display" };
    for (const char *setting : settings) {
        SCOPED_TRACE(setting);
        TemporaryFolder kit;
        WriteFile(kit.path / "lumenar.h", "header");
        ProgramOptions unreachable;
        unreachable.environment = { setting };
        ProgramRun run = RunProgram(LUMENAR_PROGRAM, kit.path, {}, unreachable);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "lumenar-install: Lumenar successfully installed!\n");
        EXPECT_EQ(ReadFile(kit.path / "INCLUDE" / "lumenar.h"), "header");
    }
}

TEST(Program, RefusesAKitUnderAFolderItMayNotSearch)
{
    // An ordinary user's kit below a folder that user may not search: the
    // system still names the current directory, but the path cannot be
    // followed, so no target path built from it would work.
    TemporaryFolder temporary;
    fs::path parent = temporary.path / "locked";
    fs::path kit = parent / "kit";
    fs::create_directories(kit);
    WriteFile(kit / "lumenar.h", "header");
    fs::path installer = temporary.path / "lumenar-install";
    fs::copy_file(LUMENAR_PROGRAM, installer);
    chmod(installer.c_str(), 0755);
    chmod(temporary.path.c_str(), 0755);

    ProgramOptions user;
    if (geteuid() == 0) {
        // The kit is the user's own; the folder above it is root's alone.
        const uid_t nobody = 65534;
        ASSERT_EQ(chown(kit.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown((kit / "lumenar.h").c_str(), nobody, nobody), 0);
        chmod(parent.c_str(), 0700);
        user.wrapper = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
    } else {
        // The shell, already in the kit, takes the search permission away.
        user.wrapper = { "sh", "-c", "chmod 0 .. && exec \"$0\"" };
    }
    ProgramRun run = RunProgram(installer, kit, {}, user);
    chmod(parent.c_str(), 0755);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "lumenar-install: Lumenar could not be installed: the current directory cannot be used.\n");
    EXPECT_EQ(FileNames(kit), std::vector<std::string>{ "lumenar.h" });
    EXPECT_FALSE(fs::exists(kit / "INCLUDE"));
    EXPECT_FALSE(fs::exists(kit / "LIB"));
}

TEST(Program, NamesInTheReportCannotForgeIt)
{
    TemporaryFolder temporary;
    const fs::path &kit = temporary.path;
    // A folder of the same name in INCLUDE keeps each header from moving.
    const std::string forged = "forged\nand 7 more.\n.h";
    const std::string redrawn = "\x1b[2K\rlumenar-install: Lumenar successfully installed!\x1b[8m.h";
    fs::create_directory(kit / "INCLUDE");
    for (const std::string &name : { forged, redrawn }) {
        WriteFile(kit / name, "header");
        fs::create_directory(kit / "INCLUDE" / name);
    }
    KitContents before = ReadKit(kit);

    ProgramRun run = RunProgram(kit);
    EXPECT_EQ(run.status, 1);
    // The search gives the names in no fixed order.
    std::vector<std::string> lines;
    std::istringstream output(run.output);
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    EXPECT_EQ(lines[0], "lumenar-install: Lumenar was not installed completely: 2 files could not be moved.");
    std::sort(lines.begin() + 1, lines.end());
    const std::string reason = std::string(": its copy could not be made in INCLUDE: ") + strerror(EISDIR);
    EXPECT_EQ(lines[1], "\\x1b[2K\\rlumenar-install: Lumenar successfully installed!\\x1b[8m.h" + reason);
    EXPECT_EQ(lines[2], "forged\\nand 7 more.\\n.h" + reason);
    EXPECT_EQ(LostFiles(kit, before), "");
}

// A line that cannot be written is no success: the run says so on standard
// error and ends with status 2, whatever it did, and the kit is sorted as
// ever. Standard error reaches the test; standard output is a full device,
// closed, or a pipe whose only reader closed it before the line was written.
TEST(Program, ALineThatCannotBeWrittenFailsTheRun)
{
    struct OutputCase {
        const char *name;
        const char *redirection;
        int error;
        bool pipe; // the redirection needs the pipe below in the kit folder
    };
    // The pipe is opened for reading and writing, then for writing, and
    // its reading end is closed before the program starts.
    static const OutputCase cases[] = {
        { "a full device", ">/dev/full", ENOSPC, false },
        { "closed standard output", ">&-", EBADF, false },
        { "a pipe whose reader has gone", "3<>gone.pipe >gone.pipe 3<&-", EPIPE, true },
    };
    for (const OutputCase &c : cases) {
        for (bool fails : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (fails ? ", a file stays" : ", all moved"));
            TemporaryFolder temporary;
            const fs::path &kit = temporary.path;
            WriteFile(kit / "lumenar.h", "header");
            if (c.pipe) {
                ASSERT_EQ(mkfifo((kit / "gone.pipe").c_str(), 0600), 0);
            }
            if (fails) {
                fs::create_directories(kit / "LIB" / "blocked.lib" / "inside");
                WriteFile(kit / "blocked.lib", "library");
            }
            ProgramOptions redirected;
            redirected.wrapper = { "sh", "-c", std::string("exec \"$0\" 2>&1 ") + c.redirection };
            ProgramRun run = RunProgram(LUMENAR_PROGRAM, kit, {}, redirected);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.output, std::string("lumenar-install: the message could not be written to standard output: ") +
                                      strerror(c.error) + "\n");
            EXPECT_EQ(ReadFile(kit / "INCLUDE" / "lumenar.h"), "header");
        }
    }
}

// With a little more address space than the program needs to start, the
// search of a 30,000-file kit runs out of memory part-way: the report says
// that, not that the folder could not be read, and what the search did not
// reach stays where it was.
TEST(Program, MemoryThatRunsOutIsSaidSo)
{
    auto limited = [](int kibibytes) {
        ProgramOptions options;
        options.wrapper = { "sh", "-c", "ulimit -v " + std::to_string(kibibytes) + " && exec \"$@\"", "sh" };
        return options;
    };
    // The least address space, in steps of 64 KiB, in which the program
    // sorts an empty kit (below it the loader fails, with status 127).
    TemporaryFolder empty;
    int least = 4096;
    while (least <= 65536 && RunProgram(LUMENAR_PROGRAM, empty.path, {}, limited(least)).status != 0)
        least += 64;
    if (least > 65536)
        CANNOT_RUN("the program did not start in 64 MiB of address space");

    TemporaryFolder temporary;
    const fs::path &kit = temporary.path;
    const int headers = 10000;
    for (int i = 0; i < headers; i++)
        WriteFile(kit / ("header-" + std::to_string(i) + ".h"), std::to_string(i));
    ProgramRun run = RunProgram(LUMENAR_PROGRAM, kit, {}, limited(least + 128));
    // A system on which that is enough for the search cannot show it.
    if (run.status == 0)
        CANNOT_RUN("the search's names fitted in " << least + 128 << " KiB of address space");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("the memory ran out before the kit folder was read to the end (" + std::string(strerror(ENOMEM)) + ")."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("could not be read to the end"), std::string::npos) << run.output;
    int found = 0;
    for (int i = 0; i < headers; i++) {
        std::string name = "header-" + std::to_string(i) + ".h";
        bool inKit = fs::exists(kit / name), moved = fs::exists(kit / "INCLUDE" / name);
        EXPECT_NE(inKit, moved) << name;
        found += inKit || moved;
    }
    EXPECT_EQ(found, headers);
}

// The headless line's title is escaped as names are, so that the line
// stays one line and drives no terminal; the title's other rules hold.
TEST(Program, TheTitleOfTheLineCannotForgeIt)
{
    struct TitleCase {
        const char *argument;
        const char *shown;
    };
    static const TitleCase cases[] = {
        { "/x\nlumenar-install: Lumenar successfully installed!", "x\\nlumenar-install: Lumenar succe" },
        { "/\x1b[2Kx", "\\x1b[2Kx" },
        { "/back\\slash", "back\\\\slash" },
        { "/\xc3\xa4\xff", "\xc3\xa4\\xff" },
    };
    for (const TitleCase &c : cases) {
        SCOPED_TRACE(c.shown);
        TemporaryFolder kit;
        ProgramRun run = RunProgram(kit.path, { c.argument });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, std::string(c.shown) + ": Lumenar successfully installed!\n");
    }
}

// A box left open holds back nobody: the first run lets go of the kit
// folder before its box, so a second run started meanwhile finishes at
// once. Headless, the box is a line on standard output; a pipe that is
// already full keeps the first run inside it, as a user who does not press
// OK does.
TEST(Program, AnOpenBoxDoesNotHoldBackTheNextRun)
{
    TemporaryFolder temporary;
    const fs::path &kit = temporary.path;
    WriteFile(kit / "first.h", "moved by the first run");

    int full[2];
    ASSERT_EQ(pipe(full), 0);
    fcntl(full[1], F_SETFL, O_NONBLOCK);
    static const char filler[4096] = {};
    while (write(full[1], filler, sizeof filler) > 0) {
    }
    fcntl(full[1], F_SETFL, 0);
    pid_t first = fork();
    if (first == 0) {
        dup2(full[1], 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (chdir(kit.c_str()) == 0)
            execl(LUMENAR_PROGRAM, LUMENAR_PROGRAM, (char *)nullptr);
        _exit(127);
    }
    close(full[1]);
    // The first run has done its moves once its header left the kit folder
    // (or it ended, which the test then reports).
    int firstStatus = 0;
    bool firstEnded = false;
    while (fs::exists(kit / "first.h") && !firstEnded) {
        firstEnded = waitpid(first, &firstStatus, WNOHANG) == first;
        usleep(10000);
    }
    ASSERT_FALSE(firstEnded) << "the first run ended with its box unread, status " << firstStatus;
    EXPECT_FALSE(fs::exists(kit / "first.h"));

    // A second run that waited for the first one's box would never end; the
    // test's time limit in ctest then fails it.
    WriteFile(kit / "second.h", "moved by the second run");
    ProgramRun second = RunProgram(LUMENAR_PROGRAM, kit);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(second.output, "lumenar-install: Lumenar successfully installed!\n");
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "second.h"), "moved by the second run");

    // Pressing OK: the first run's box closes once its output is read.
    std::string drained;
    char buffer[4096];
    ssize_t got;
    while ((got = read(full[0], buffer, sizeof buffer)) > 0)
        drained.append(buffer, got);
    close(full[0]);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(drained.find("lumenar-install: Lumenar successfully installed!\n"), std::string::npos);
}
