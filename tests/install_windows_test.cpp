// The install sequence on the system's own file operations: the search
// ignores case, a read-only target is not destroyed, and a drive root
// builds no doubled separator.
#include <gtest/gtest.h>

#include "kit_folder.h"
#include "recording_box.h"

#include "../installer/failed_moves.h"
#include "../installer/install_main.h"
#include "../installer/move_files.h"

static int RunInstaller()
{
    ResetRecordedBox();
    return InstallMain(nullptr, nullptr, nullptr, 0);
}

TEST(InstallOnWindows, SearchIgnoresCase)
{
    KitScope scope;
    WriteFile(scope.kit / "LUMENAR.H", "upper");
    WriteFile(scope.kit / "Core.Lib", "mixed");
    EXPECT_EQ(RunInstaller(), 0);
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "LUMENAR.H"), "upper");
    EXPECT_EQ(ReadFile(scope.kit / "LIB" / "Core.Lib"), "mixed");
    EXPECT_EQ(FileNames(scope.kit), std::vector<std::string>{});
}

// Wine's own marker; Windows has no such export.
static bool RunningOnWine()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(InstallOnWindows, ReadOnlyTargetIsKeptOrReplacedWhole)
{
    KitScope scope;
    fs::path locked = scope.kit / "INCLUDE" / "locked.h";
    fs::create_directory(scope.kit / "INCLUDE");
    WriteFile(locked, "older, read-only");
    ASSERT_TRUE(SetFileAttributesA(locked.string().c_str(), FILE_ATTRIBUTE_READONLY));
    WriteFile(scope.kit / "locked.h", "newer");
    WriteFile(scope.kit / "free.h", "free");
    KitContents before = ReadKit(scope.kit);

    // Run by an ordinary user, Wine refuses as Windows does; the test run
    // says so, and then the refusal is required.
    const char *unprivileged = getenv("LUMENAR_TEST_UNPRIVILEGED");
    bool refusalRequired = !RunningOnWine() || (unprivileged && *unprivileged);
    int status = RunInstaller();
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "free.h"), "free");
    EXPECT_EQ(LostFiles(scope.kit, before), "");
    if (ReadFile(locked) == "newer" && !refusalRequired) {
        // Wine, run as root here, replaces a read-only target where Windows
        // refuses; the move is then complete and whole.
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(fs::exists(scope.kit / "locked.h"));
    } else {
        // A read-only older file is kept, as Windows keeps it from a copy
        // over it; the source stays, and the reason says what to do.
        EXPECT_EQ(status, 1);
        ASSERT_EQ(failedMoveCount, 1u);
        EXPECT_EQ(failedMoveErrors[0], (DWORD)LUMENAR_ERROR_READ_ONLY);
        EXPECT_EQ(recordedBox.text,
                  "Lumenar was not installed completely: 1 file could not be moved.\nlocked.h: the file of that name "
                  "in INCLUDE is read-only, so it was kept: clear its read-only attribute, then run again");
        EXPECT_EQ(ReadFile(locked), "older, read-only");
        EXPECT_EQ(ReadFile(scope.kit / "locked.h"), "newer");
    }
    SetFileAttributesA(locked.string().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Makes a drive whose root is an empty folder: on Windows by mapping a
// letter onto a temporary folder; Wine does not resolve such mappings, so
// there the test run provides a drive through LUMENAR_TEST_ROOT_DRIVE.
static std::string RootDrive(const fs::path &folder)
{
    if (DefineDosDeviceA(0, "L:", folder.string().c_str())) {
        if (SetCurrentDirectoryA("L:\\"))
            return "L:";
        DefineDosDeviceA(DDD_REMOVE_DEFINITION, "L:", nullptr);
    }
    const char *provided = getenv("LUMENAR_TEST_ROOT_DRIVE");
    return provided ? provided : "";
}

TEST(InstallOnWindows, DriveRootBuildsNoDoubledSeparator)
{
    KitScope scope;
    std::string drive = RootDrive(scope.kit);
    ASSERT_NE(drive, "") << "no drive root to install into";
    fs::path root = drive + "\\";
    for (const char *name : { "INCLUDE", "LIB", "root.h", "root.lib" })
        fs::remove_all(root / name);
    WriteFile(root / "root.h", "header at the root");
    WriteFile(root / "root.lib", "library at the root");

    ASSERT_TRUE(SetCurrentDirectoryA(root.string().c_str()));
    int status = RunInstaller();
    // Wine accepts "R:\\LIB" as well, so the path built is looked at.
    std::string lastTarget = targetPath;
    ptrdiff_t nameSlot = targetNameSlot - targetPath;
    SetCurrentDirectoryA(scope.kit.string().c_str());

    EXPECT_EQ(lastTarget, drive + "\\LIB\\root.lib");
    EXPECT_EQ(nameSlot, (ptrdiff_t)(drive + "\\LIB\\").size());

    EXPECT_EQ(status, 0);
    EXPECT_EQ(recordedBox.text, "Lumenar successfully installed!");
    EXPECT_EQ(ReadFile(root / "INCLUDE" / "root.h"), "header at the root");
    EXPECT_EQ(ReadFile(root / "LIB" / "root.lib"), "library at the root");
    EXPECT_FALSE(fs::exists(root / "root.h"));
    if (drive == "L:")
        DefineDosDeviceA(DDD_REMOVE_DEFINITION, "L:", nullptr);
}
