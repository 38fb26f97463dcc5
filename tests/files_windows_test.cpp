// The Windows layer's copy and delete, called as the core calls them: what
// a copy keeps, which targets it refuses, the temporary it leaves nowhere,
// and the delete that removes only the file just copied.
#include <gtest/gtest.h>

#include "platform_api.h"

#include "kit_folder.h"

static DWORD Attributes(const char *name)
{
    return GetFileAttributesA(name);
}

static FILETIME LastWrite(const char *name)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(name, GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

static void SetLastWrite(const char *name, unsigned long long time)
{
    HANDLE file = CreateFileA(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    FILETIME when = { (DWORD)time, (DWORD)(time >> 32) };
    SetFileTime(file, NULL, NULL, &when);
    CloseHandle(file);
}

// Names in a folder, files and folders alike, sorted.
static std::vector<std::string> Entries(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The temporary's name, as the layer makes it from the target's name.
static std::string TemporaryName(const std::string &name)
{
    unsigned long long hash = 14695981039346656037ull;
    for (unsigned char letter : name)
        hash = (hash ^ (unsigned char)tolower(letter)) * 1099511628211ull;
    char text[64];
    snprintf(text, sizeof text, ".lumenar-%016llx.tmp", hash);
    return text;
}

TEST(WindowsFiles, CopyKeepsBytesAttributesAndLastWriteTime)
{
    KitScope scope;
    fs::create_directory("INCLUDE");
    struct Source {
        const char *name;
        DWORD attributes;
    };
    static const Source sources[] = {
        { "plain.h", FILE_ATTRIBUTE_ARCHIVE },
        { "locked.h", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE },
        { "hidden.h", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE },
    };
    std::string bytes(700 * 1000, '\0');
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7 + i / 1000);
    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        std::string target = std::string("INCLUDE\\") + source.name;
        WriteFile(source.name, bytes);
        SetLastWrite(source.name, 132000000000000000ull);
        ASSERT_TRUE(SetFileAttributesA(source.name, source.attributes));
        ASSERT_TRUE(CopyFileA(source.name, target.c_str(), false)) << GetLastError();
        EXPECT_EQ(ReadFile(target), bytes);
        EXPECT_EQ(Attributes(target.c_str()) & ~FILE_ATTRIBUTE_NORMAL, source.attributes);
        FILETIME copied = LastWrite(target.c_str()), original = LastWrite(source.name);
        EXPECT_EQ(CompareFileTime(&copied, &original), 0);
        SetFileAttributesA(source.name, FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ "hidden.h", "locked.h", "plain.h" }));
}

TEST(WindowsFiles, RefusedTargetsKeepTheirFilesAndLeaveNoTemporary)
{
    KitScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("new.h", "newer");
    struct Refusal {
        const char *what;
        const char *target;
        BOOL failIfExists;
        DWORD error;
    };
    WriteFile("INCLUDE\\locked.h", "older, read-only");
    SetFileAttributesA("INCLUDE\\locked.h", FILE_ATTRIBUTE_READONLY);
    WriteFile("INCLUDE\\kept.h", "older");
    fs::create_directory("INCLUDE\\folder.h");
    ASSERT_TRUE(CreateHardLinkA("INCLUDE\\self.h", "new.h", NULL));
    static const Refusal refusals[] = {
        { "a read-only target", "INCLUDE\\locked.h", false, ERROR_ACCESS_DENIED },
        { "an existing target not to be replaced", "INCLUDE\\kept.h", true, ERROR_FILE_EXISTS },
        { "a folder", "INCLUDE\\folder.h", false, ERROR_ACCESS_DENIED },
        { "a hard link of the source", "INCLUDE\\self.h", false, ERROR_SHARING_VIOLATION },
        { "the source itself", "new.h", false, ERROR_SHARING_VIOLATION },
        { "a missing folder", "LIB\\new.h", false, ERROR_PATH_NOT_FOUND },
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        EXPECT_FALSE(CopyFileA("new.h", refusal.target, refusal.failIfExists));
        EXPECT_EQ(GetLastError(), refusal.error);
        EXPECT_EQ(ReadFile("new.h"), "newer");
    }
    EXPECT_EQ(ReadFile("INCLUDE\\locked.h"), "older, read-only");
    EXPECT_EQ(ReadFile("INCLUDE\\kept.h"), "older");
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ "folder.h", "kept.h", "locked.h", "self.h" }));
    EXPECT_EQ(Entries("."), (std::vector<std::string>{ "INCLUDE", "new.h" }));
    SetFileAttributesA("INCLUDE\\locked.h", FILE_ATTRIBUTE_NORMAL);

    // A source that is missing or a folder gives no copy either.
    EXPECT_FALSE(CopyFileA("missing.h", "INCLUDE\\missing.h", false));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFileA("INCLUDE", "INCLUDE\\INCLUDE.h", false));
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ "folder.h", "kept.h", "locked.h", "self.h" }));
}

TEST(WindowsFiles, LeftoverTemporaryOfAKilledRunIsCleared)
{
    KitScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("Core.h", "whole");
    // What a run killed while copying leaves: a cut-off copy, read-only as
    // its source was.
    std::string leftover = "INCLUDE\\" + TemporaryName("core.h");
    WriteFile(leftover, "cut o");
    SetFileAttributesA(leftover.c_str(), FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CopyFileA("Core.h", "INCLUDE\\Core.h", false)) << GetLastError();
    EXPECT_EQ(ReadFile("INCLUDE\\Core.h"), "whole");
    EXPECT_EQ(Entries("INCLUDE"), std::vector<std::string>{ "Core.h" });
}

TEST(WindowsFiles, DeleteRemovesOnlyTheSourceJustCopied)
{
    KitScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("a.h", "header a");
    WriteFile("b.h", "header b");
    ASSERT_TRUE(CopyFileA("a.h", "INCLUDE\\a.h", false));
    // While held, the source can be read but not written, renamed or
    // deleted by anyone else.
    HANDLE reader = CreateFileA("a.h", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    HANDLE writer = CreateFileA("a.h", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExA("b.h", "a.h", MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(DeleteFileA("a.h")) << GetLastError();
    EXPECT_EQ(Entries("."), (std::vector<std::string>{ "INCLUDE", "b.h" }));
    EXPECT_EQ(ReadFile("INCLUDE\\a.h"), "header a");

    // A second delete of the same name finds nothing held and nothing there.
    EXPECT_FALSE(DeleteFileA("a.h"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

}

TEST(WindowsFiles, ReadOnlySourceIsCopiedButNotDeleted)
{
    KitScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("locked.h", "read-only header");
    SetFileAttributesA("locked.h", FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(CopyFileA("locked.h", "INCLUDE\\locked.h", false));
    EXPECT_FALSE(DeleteFileA("locked.h"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile("locked.h"), "read-only header");
    EXPECT_EQ(ReadFile("INCLUDE\\locked.h"), "read-only header");
    SetFileAttributesA("locked.h", FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA("INCLUDE\\locked.h", FILE_ATTRIBUTE_NORMAL);
}
