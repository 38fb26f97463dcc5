// The built program, run as a process in a kit folder with no display.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit_folder.h"
#include "run_program.h"

static ProgramRun RunProgram(const fs::path &directory, const std::vector<std::string> &arguments = {})
{
    return RunProgram(LUMENAR_PROGRAM, directory, arguments);
}

TEST(Program, InstallsAKitFromItsCurrentDirectory)
{
    fs::path kit = MakeTemporaryFolder();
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
    fs::remove_all(kit);
}

TEST(Program, ReportsFailureWithStatusOne)
{
    fs::path kit = MakeTemporaryFolder();
    fs::create_directory(kit / "LIB");
    fs::create_directory(kit / "LIB" / "blocked.lib");
    WriteFile(kit / "LIB" / "blocked.lib" / "inside", "keeps the folder busy");
    WriteFile(kit / "blocked.lib", "library");
    KitContents before = ReadKit(kit);

    ProgramRun run = RunProgram(kit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "lumenar-install: Lumenar was not installed completely: 1 file could not be moved.\nblocked.lib\n");
    EXPECT_EQ(LostFiles(kit, before), "");
    fs::remove_all(kit);
}

TEST(Program, RefusesAVanishedCurrentDirectory)
{
    fs::path kit = MakeTemporaryFolder();
    fs::path gone = kit / "gone";
    fs::create_directory(gone);
    pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
            _exit(126);
        execl(LUMENAR_PROGRAM, LUMENAR_PROGRAM, (char *)nullptr);
        _exit(127);
    }
    int status;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(fs::is_empty(kit));
    fs::remove_all(kit);
}
