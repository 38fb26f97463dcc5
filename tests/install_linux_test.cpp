// The install sequence where Linux differs from Windows: the separator is
// "/", a backslash is an ordinary character, and the root is "/".
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "kit_folder.h"
#include "recording_box.h"

#include "../installer/install_main.h"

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

TEST(InstallOnLinux, FileSystemRootBuildsNoDoubledSeparator)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a folder the file-system root needs chroot, which needs root";
    KitScope scope;
    WriteFile(scope.kit / "root.h", "header at the root");
    WriteFile(scope.kit / "root.lib", "library at the root");

    // The child sees the kit folder as "/", so its current directory is
    // the root and its target paths start there.
    pid_t child = fork();
    if (child == 0) {
        if (chroot(scope.kit.c_str()) != 0 || chdir("/") != 0)
            _exit(99);
        ResetRecordedBox();
        int status = InstallMain(nullptr, nullptr, nullptr, 0);
        _exit(status == 0 && recordedBox.text == "Lumenar successfully installed!" ? 0 : 98);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "root.h"), "header at the root");
    EXPECT_EQ(ReadFile(scope.kit / "LIB" / "root.lib"), "library at the root");
    EXPECT_EQ(FileNames(scope.kit), std::vector<std::string>{});
}
