// The install sequence where Linux differs from Windows: the separator is
// "/", a backslash is an ordinary character, and the root is "/".
#include <gtest/gtest.h>

#include <functional>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cannot_run.h"
#include "kit_folder.h"
#include "recording_box.h"

#include "../installer/install_main.h"
#include "../installer/install_paths.h"
#include "../installer/move_files.h"

TEST(InstallOnLinux, BackslashNamesStayInsideTheKit)
{
    KitScope scope;
    fs::path outside = scope.kit.parent_path();
    const char *names[] = { "..\\..\\escape.h", "C:\\Windows\\x.lib", "\\lead.h" };
    for (const char *name : names)
        WriteFile(scope.kit / name, name);
    KitContents before = ReadKit(scope.kit);

    ResetRecordedBox();
    EXPECT_EQ(InstallMain(nullptr, nullptr, nullptr, 0), 0);

    EXPECT_EQ(FileNames(scope.kit / "INCLUDE"), (std::vector<std::string>{"..\\..\\escape.h", "\\lead.h"}));
    EXPECT_EQ(FileNames(scope.kit / "LIB"), (std::vector<std::string>{"C:\\Windows\\x.lib"}));
    EXPECT_FALSE(fs::exists(outside / "escape.h"));
    EXPECT_EQ(LostFiles(scope.kit, before), "");
}

// A symbolic link named like a header is moved as the file it points to:
// the copy holds that file's bytes, the link is deleted and the file it
// pointed to stays where it was. A link in a batch holds back neither its
// own delete nor that of the batch's other files.
TEST(InstallOnLinux, LinkedHeaderIsCopiedAsItsFileAndOnlyTheLinkGoes)
{
    KitScope scope;
    fs::path outside = scope.kit.parent_path() / "linked-from-kit.h";
    WriteFile(outside, "the linked file");
    fs::create_symlink(outside, scope.kit / "linked.h");
    WriteFile(scope.kit / "plain.h", "a plain header");

    ResetRecordedBox();
    EXPECT_EQ(InstallMain(nullptr, nullptr, nullptr, 0), 0) << recordedBox.text;

    EXPECT_EQ(FileNames(scope.kit / "INCLUDE"), (std::vector<std::string>{ "linked.h", "plain.h" }));
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "linked.h"), "the linked file");
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "plain.h"), "a plain header");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(scope.kit / "linked.h")));
    EXPECT_FALSE(fs::exists(scope.kit / "plain.h"));
    EXPECT_EQ(ReadFile(outside), "the linked file");
    fs::remove(outside);
}

// Runs body in a child process, so that what it does to the process (a
// chroot, a current directory that vanished) stays there; returns what the
// body returned, or why the child did not get that far.
static std::string InChild(const std::function<std::string()> &body)
{
    int ends[2];
    if (pipe(ends) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        std::string said = body();
        ssize_t written = write(ends[1], said.data(), said.size());
        _exit(written == (ssize_t)said.size() ? 0 : 97);
    }
    close(ends[1]);
    std::string said;
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, got);
    close(ends[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += "\n(the child ended abnormally)";
    return said;
}

// The kit folder seen as "/" by the child, its current directory; a
// chroot needs root.
static bool EnterAsFileSystemRoot(const fs::path &folder)
{
    return chroot(folder.c_str()) == 0 && chdir("/") == 0;
}

TEST(InstallOnLinux, FileSystemRootBuildsNoDoubledSeparator)
{
    if (geteuid() != 0)
        CANNOT_RUN("making a folder the file-system root needs chroot, which needs root");
    KitScope scope;
    WriteFile(scope.kit / "root.h", "header at the root");
    WriteFile(scope.kit / "root.lib", "library at the root");

    // Linux accepts "//INCLUDE" as well, so the paths themselves are
    // looked at: the last one the run built, and the folder path of a job
    // that finds nothing.
    std::string said = InChild([&]() -> std::string {
        if (!EnterAsFileSystemRoot(scope.kit))
            return "no chroot";
        ResetRecordedBox();
        int status = InstallMain(nullptr, nullptr, nullptr, 0);
        std::string said = std::to_string(status) + "\n" + recordedBox.text + "\n" + targetPath + " " +
                           std::to_string(targetNameSlot - targetPath) + "\n";
        MoveMatchingFiles("*.h", "INCLUDE");
        return said + targetPath + " " + std::to_string(targetNameSlot - targetPath);
    });
    EXPECT_EQ(said, "0\nLumenar successfully installed!\n/LIB/root.lib 5\n/INCLUDE/ 9");
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "root.h"), "header at the root");
    EXPECT_EQ(ReadFile(scope.kit / "LIB" / "root.lib"), "library at the root");
    EXPECT_EQ(FileNames(scope.kit), std::vector<std::string>{});
}

TEST(InstallOnLinux, VanishedCurrentDirectoryCreatesNothing)
{
    if (geteuid() != 0)
        CANNOT_RUN("making a folder the file-system root needs chroot, which needs root");
    KitScope scope;

    // In the chroot a run that took the failed directory query for an
    // answer would build its targets from "/" and make "/INCLUDE": inside
    // the kit folder here, where the test sees it.
    std::string said = InChild([&]() -> std::string {
        if (!EnterAsFileSystemRoot(scope.kit) || mkdir("/gone", 0755) != 0 || chdir("/gone") != 0 || rmdir("/gone") != 0)
            return "no vanished directory";
        // Whatever the buffer held before must not be taken for the answer.
        strcpy(workingDirectory, "/");
        ResetRecordedBox();
        int status = InstallMain(nullptr, nullptr, nullptr, 0);
        return std::to_string(status) + "\n" + recordedBox.text;
    });
    EXPECT_EQ(said, "1\nLumenar could not be installed: the current directory cannot be used.");
    EXPECT_TRUE(fs::is_empty(scope.kit));
}
