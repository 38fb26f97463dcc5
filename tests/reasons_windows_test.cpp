// Whole runs on the system's own file operations, each with a cause the
// report must name: a read-only kit file (it moves, as a kit from a CD
// should), a read-only older file, a kit file another program holds, a
// Linux name Windows does not allow, two kit files that differ only in
// case; and, run as an ordinary user, a folder that may be written but not
// read, and a read-only kit file whose delete fails.
#include <gtest/gtest.h>

#include <functional>

#include "platform_api.h"

#include "cannot_run.h"
#include "kit_folder.h"
#include "recording_box.h"

#include "../installer/failed_moves.h"
#include "../installer/install_main.h"

static int RunInstaller()
{
    ResetRecordedBox();
    return InstallMain(nullptr, nullptr, nullptr, 0);
}

static const char incomplete[] = "Lumenar was not installed completely: ";

// Wine's Linux path of a file or folder, or "" where there is none (not
// under Wine).
static std::string UnixNameOf(const fs::path &path)
{
    typedef char *(CDECL * UnixNameFunction)(LPCWSTR);
    UnixNameFunction unixName = (UnixNameFunction)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                          "wine_get_unix_file_name");
    char *bytes = unixName ? unixName(fs::absolute(path).wstring().c_str()) : NULL;
    if (bytes == NULL)
        return "";
    std::string name = bytes;
    HeapFree(GetProcessHeap(), 0, bytes);
    return name;
}

// Writes a file by its Linux name, which may hold what a Windows name
// cannot (a '?') or differ from another only in case; false where there
// are no Linux names.
static std::wstring LinuxPath(const std::string &name)
{
    std::string folder = UnixNameOf(".");
    if (folder.empty())
        return L"";
    std::wstring path = L"\\\\?\\unix";
    for (char c : folder + "/" + name)
        path += c == '/' ? L'\\' : (wchar_t)(unsigned char)c;
    return path;
}

static bool WriteLinuxFile(const std::string &name, const std::string &bytes)
{
    std::wstring path = LinuxPath(name);
    if (path.empty())
        return false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD put;
    bool written = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &put, NULL) && put == bytes.size();
    CloseHandle(file);
    return written;
}

// Removes such a file by its Linux name, which the folder's removal by
// Windows names cannot do; false when it was not there.
static bool RemoveLinuxFile(const std::string &name)
{
    return DeleteFileW(LinuxPath(name).c_str());
}

static DWORD Attributes(const fs::path &path)
{
    return GetFileAttributesW(path.wstring().c_str());
}

struct ReasonCase {
    const char *what;
    // Makes the kit in the current directory; false when it cannot be
    // made here (the case then cannot run).
    std::function<bool()> make;
    int status;
    // The report, or either of two where the search's order decides.
    std::string text, otherText;
    std::function<void()> check;
};

TEST(WindowsReasons, EachReportNamesItsCause)
{
    static HANDLE holder = INVALID_HANDLE_VALUE;
    const ReasonCase cases[] = {
        { "a read-only kit file moves, and its copy stays read-only",
          [] {
              WriteFile("locked.h", "from a CD");
              return SetFileAttributesA("locked.h", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
          },
          0, "Lumenar successfully installed!", "",
          [] {
              EXPECT_FALSE(fs::exists("locked.h"));
              EXPECT_EQ(ReadFile("INCLUDE\\locked.h"), "from a CD");
              EXPECT_EQ(Attributes("INCLUDE\\locked.h"), (DWORD)(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
          } },
        { "a read-only older file stays, and the reason says so",
          [] {
              fs::create_directory("INCLUDE");
              WriteFile("INCLUDE\\core.h", "older");
              WriteFile("core.h", "newer");
              return SetFileAttributesA("INCLUDE\\core.h", FILE_ATTRIBUTE_READONLY);
          },
          1,
          std::string(incomplete) + "1 file could not be moved.\ncore.h: the file of that name in INCLUDE is "
                                    "read-only, so it was kept: clear its read-only attribute, then run again",
          "",
          [] {
              EXPECT_EQ(ReadFile("INCLUDE\\core.h"), "older");
              EXPECT_EQ(ReadFile("core.h"), "newer");
          } },
        { "a kit file held by a program that shares reading and writing, not deleting",
          [] {
              WriteFile("held.h", "held");
              holder = CreateFileA("held.h", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                   0, NULL);
              return holder != INVALID_HANDLE_VALUE;
          },
          1,
          std::string(incomplete) + "1 file could not be moved.\nheld.h: another program has it open, so it could "
                                    "not be removed from the kit folder: close that program, run again",
          "",
          [] {
              CloseHandle(holder);
              holder = INVALID_HANDLE_VALUE;
              EXPECT_EQ(ReadFile("held.h"), "held");
              EXPECT_FALSE(fs::exists("INCLUDE\\held.h"));
          } },
        { "a Linux name with a '?', which no Windows name holds",
          [] { return WriteLinuxFile("q?.h", "q"); }, 1,
          std::string(incomplete) +
              "1 file could not be moved.\nq?.h: its name holds a character that Windows does not allow in a file "
              "name: rename it",
          "",
          [] {
              EXPECT_EQ(FileNames("INCLUDE"), std::vector<std::string>{});
              EXPECT_TRUE(RemoveLinuxFile("q?.h"));
          } },
        { "two kit files that differ only in case",
          [] { return WriteLinuxFile("x.H", "upper") && WriteLinuxFile("X.h", "lower"); }, 1,
          std::string(incomplete) + "1 file could not be moved.\nx.H: another kit file copied in this run has that "
                                    "name in INCLUDE, which cannot hold both: rename one of them",
          std::string(incomplete) + "1 file could not be moved.\nX.h: another kit file copied in this run has that "
                                    "name in INCLUDE, which cannot hold both: rename one of them",
          [] {
              // One of the two is moved, the other stays.
              EXPECT_EQ(FileNames("INCLUDE").size(), 1u);
              EXPECT_NE(RemoveLinuxFile("x.H"), RemoveLinuxFile("X.h"));
          } },
    };
    for (const ReasonCase &reason : cases) {
        SCOPED_TRACE(reason.what);
        KitScope scope;
        // Only the cases with Linux names cannot be made elsewhere; they
        // come last.
        if (!reason.make()) {
            CANNOT_RUN("the kit needs Wine's Linux names");
        }
        EXPECT_EQ(RunInstaller(), reason.status);
        if (reason.otherText.empty() || recordedBox.text != reason.otherText) {
            EXPECT_EQ(recordedBox.text, reason.text);
        }
        reason.check();
        for (const char *name : { "locked.h", "INCLUDE\\locked.h", "INCLUDE\\core.h" })
            SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    }
}

// Runs Linux's chmod on a path below the current directory; Wine starts an
// ELF file as itself, but gives no handle to wait on for it, so the caller
// waits for what it does.
static bool StartChmod(const char *mode, const fs::path &path)
{
    std::string name = UnixNameOf(path);
    std::string commandLine = std::string("chmod ") + mode + " \"" + name + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (name.empty() || !CreateProcessA("Z:\\bin\\chmod", &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL,
                                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Whether a file can be made in folder: a probe, removed at once.
static bool CanMakeFileIn(const fs::path &folder)
{
    fs::path probe = folder / "probe.tmp";
    HANDLE file = CreateFileW(probe.wstring().c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE,
                              NULL);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// Whether folder's entries can be listed.
static bool CanList(const fs::path &folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder / "*").wstring().c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// Permissions an ordinary user meets and root passes by; the test run asks
// for these by LUMENAR_TEST_UNPRIVILEGED (wine_unprivileged_test.sh).
static bool RunUnprivileged()
{
    const char *unprivileged = getenv("LUMENAR_TEST_UNPRIVILEGED");
    return unprivileged && *unprivileged && !UnixNameOf(".").empty();
}

// A folder the user may write in but not read: Wine cannot open it for
// the flush that makes its names durable, so no copy may take a name
// there; the older file stays as it was, and the report says the copy
// could not be made, as the Linux build's does.
TEST(WindowsReasons, AFolderThatCannotBeReadKeepsItsOlderFile)
{
    if (!RunUnprivileged()) {
        CANNOT_RUN("a write-only folder needs an ordinary user under Wine");
    }
    KitScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("INCLUDE\\core.h", "older");
    WriteFile("core.h", "newer");
    ASSERT_TRUE(StartChmod("0333", "INCLUDE"));
    while (CanList("INCLUDE"))
        Sleep(10);
    int status = RunInstaller();
    ASSERT_TRUE(StartChmod("0755", "INCLUDE"));
    while (!CanList("INCLUDE"))
        Sleep(10);
    EXPECT_EQ(status, 1);
    char reason[FAILED_REASON_CAPACITY];
    DescribeError(ERROR_ACCESS_DENIED, reason, sizeof reason);
    EXPECT_EQ(recordedBox.text, std::string(incomplete) + "1 file could not be moved.\ncore.h: its copy could not be "
                                                          "made in INCLUDE: " + reason);
    EXPECT_EQ(ReadFile("INCLUDE\\core.h"), "older");
    EXPECT_EQ(ReadFile("core.h"), "newer");
}

// A read-only source whose delete fails (a kit folder the user may not
// change, once its copy is named) keeps its attribute: it is cleared only
// for the delete, and set back. The move is the layer's, as the core makes
// it; a whole run would keep the source before its delete, since the
// record of the batch's deletes could not be written there.
TEST(WindowsReasons, AReadOnlySourceWhoseDeleteFailsKeepsItsAttribute)
{
    if (!RunUnprivileged()) {
        CANNOT_RUN("a kit folder that refuses deletes needs an ordinary user under Wine");
    }
    KitScope scope;
    fs::create_directory("INCLUDE");
    const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
    WriteFile("locked.h", "from a CD");
    ASSERT_TRUE(SetFileAttributesA("locked.h", attributes));
    static PENDING_COPY copy;
    ASSERT_TRUE(WriteCopy("locked.h", "INCLUDE\\locked.h", &copy)) << GetLastError();
    ASSERT_TRUE(FlushCopies(&copy, 1)) << GetLastError();
    ASSERT_TRUE(NameCopy(&copy, 1, 0)) << GetLastError();
    ASSERT_TRUE(FlushFolder((fs::current_path() / "INCLUDE").string().c_str())) << GetLastError();
    ASSERT_TRUE(StartChmod("0555", "."));
    while (CanMakeFileIn("."))
        Sleep(10);
    BOOL deleted = DeleteCopiedSource(&copy);
    DWORD error = GetLastError();
    ASSERT_TRUE(StartChmod("0755", "."));
    while (!CanMakeFileIn("."))
        Sleep(10);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(error, (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile("locked.h"), "from a CD");
    EXPECT_EQ(ReadFile("INCLUDE\\locked.h"), "from a CD");
    EXPECT_EQ(Attributes("locked.h"), attributes);
    EXPECT_EQ(Attributes("INCLUDE\\locked.h"), attributes);
    SetFileAttributesA("locked.h", FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA("INCLUDE\\locked.h", FILE_ATTRIBUTE_NORMAL);
}
