// Several installers started at once in one kit folder, as a user who
// double-clicks twice or a script run twice does: one waits for the other,
// so the result is the tree of one run, nothing is lost, and every run
// truly reports success.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disk_image.h"
#include "kit_checks.h"

static const char program[] = LUMENAR_PROGRAM;
static const char success[] = "lumenar-install: Lumenar successfully installed!\n";

// 1,500 files: headers and libraries of a few kilobytes, older copies of
// some in INCLUDE, and files that stay.
static void MakeKit(const fs::path &kit)
{
    fs::create_directories(kit / "INCLUDE");
    for (int i = 0; i < 1400; i++) {
        std::string name = "header" + std::to_string(i) + ".h";
        WriteFile(kit / name, Content(name, 200 + (i * 331) % 6000));
        if (i % 50 == 0)
            WriteFile(kit / "INCLUDE" / name, "an older " + name);
    }
    for (int i = 0; i < 100; i++) {
        std::string name = "library" + std::to_string(i) + ".lib";
        WriteFile(kit / name, Content(name, 1000 + i * 97));
    }
    WriteFile(kit / "readme.txt", "stays");
}

struct Started {
    pid_t pid;
    int output; // the read end of the program's standard output
};

// Starts the program headless in a folder; it waits for a byte on the gate,
// so that programs started one after the other begin their work at the
// same moment.
static Started Start(const fs::path &kit, int gate, bool withoutLock = false)
{
    int pipeEnds[2] = { -1, -1 };
    if (pipe(pipeEnds) != 0)
        return { -1, -1 };
    pid_t child = fork();
    if (child == 0) {
        char byte;
        if (read(gate, &byte, 1) != 1)
            _exit(127);
        dup2(pipeEnds[1], 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        if (chdir(kit.c_str()) != 0)
            _exit(127);
        if (withoutLock)
            execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=flock:error=ENOLCK", program,
                   (char *)nullptr);
        else
            execl(program, program, (char *)nullptr);
        _exit(127);
    }
    close(pipeEnds[1]);
    return { child, pipeEnds[0] };
}

// Waits for a started program to end. A run that never ends (one waiting
// for another's box) is ended by the test's time limit in ctest, which
// fails it; no clock here decides how long a run may take.
static ProgramRun Finish(const Started &started)
{
    ProgramRun run{ -1, "" };
    int status = 0;
    waitpid(started.pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (started.output >= 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = read(started.output, buffer, sizeof buffer)) > 0)
            run.output.append(buffer, got);
        close(started.output);
    }
    return run;
}

TEST(InstallersAtOnce, ThreeRunsGiveTheTreeOfOneAndAllReportSuccess)
{
    fs::path base = MakeTemporaryFolder();
    fs::path reference = base / "reference";
    MakeKit(reference);
    ASSERT_EQ(RunProgram(program, reference).status, 0);
    const std::map<std::string, std::string> expected = ReadTree(reference);

    for (int round = 0; round < 5; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::path kit = base / "kit";
        fs::remove_all(kit);
        MakeKit(kit);
        KitState before = Capture(kit);

        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<Started> runs;
        for (int i = 0; i < 3; i++)
            runs.push_back(Start(kit, gate[0]));
        ASSERT_EQ(write(gate[1], "go!", 3), 3);
        close(gate[0]);
        close(gate[1]);
        for (const Started &started : runs) {
            ProgramRun run = Finish(started);
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, success);
        }
        EXPECT_EQ(Damage(kit, before), "");
        EXPECT_TRUE(ReadTree(kit) == expected) << "the kit is not the tree of one run";
    }
    fs::remove_all(base);
}

// Where the kit folder's lock cannot be had, runs share the folder for real.
// On a file system without unnamed files (a FAT stick as INCLUDE) each copy
// is written under a temporary name: one run must never publish another's
// half-written temporary, or delete a source whose copy is not whole. The
// runs' reports may then name files that another run moved; a run after
// them finishes the job.
TEST(InstallersAtOnce, WithoutTheLockNothingIsLost)
{
    if (system("command -v strace >/dev/null 2>&1") != 0)
        SKIP_OR_FAIL("strace is missing");
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        RemovedFolder kitFolder, imageFolder;
        const fs::path &kit = kitFolder.path;
        fs::create_directory(kit / "INCLUDE");
        MountedImage stick;
        REQUIRE_MOUNTED(MountImage(ImageKind::Fat32, 64, kit / "INCLUDE", &stick, imageFolder.path));
        for (int i = 0; i < 150; i++) {
            std::string name = "header" + std::to_string(i) + ".h";
            WriteFile(kit / name, Content(name, 20000 + i * 331));
            WriteFile(kit / "INCLUDE" / name, "an older " + name);
        }
        KitState before = Capture(kit);

        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<Started> runs;
        for (int i = 0; i < 3; i++)
            runs.push_back(Start(kit, gate[0], true));
        ASSERT_EQ(write(gate[1], "go!", 3), 3);
        close(gate[0]);
        close(gate[1]);
        for (const Started &started : runs) {
            ProgramRun run = Finish(started);
            EXPECT_TRUE(run.status == 0 || run.status == 1) << run.output;
        }
        EXPECT_EQ(Damage(kit, before), "");

        ProgramRun last = RunProgram(program, kit);
        EXPECT_EQ(last.status, 0) << last.output;
        EXPECT_EQ(Damage(kit, before), "");
        EXPECT_TRUE(Stayed(kit).empty());
        for (const std::string &name : FileNames(kit / "INCLUDE"))
            EXPECT_NE(name.rfind(".lumenar-", 0), 0u) << "a temporary was left: " << name;
    }
}
