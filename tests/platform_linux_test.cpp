// The Linux stand-ins for the Windows file operations, on real folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <set>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kit_folder.h"

#include "platform_api.h"

static std::set<std::string> Search(const char *pattern, std::set<std::string> *directories = nullptr)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        EXPECT_TRUE(names.insert(found.cFileName).second) << "returned twice: " << found.cFileName;
        if (directories && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            directories->insert(found.cFileName);
    } while (FindNextFileA(search, &found));
    EXPECT_TRUE(FindClose(search));
    return names;
}

TEST(DirectorySearch, FindsFilesDirectoriesAndHiddenEntries)
{
    KitScope scope;
    WriteFile("LUMENAR.H", "");
    WriteFile(".hidden.h", "");
    WriteFile("other.txt", "");
    fs::create_directory("folder.h");
    fs::create_symlink("folder.h", "link-to-folder.h");
    fs::create_symlink("missing", "dangling.h");

    std::set<std::string> directories;
    EXPECT_EQ(Search("*.h", &directories),
              (std::set<std::string>{".hidden.h", "LUMENAR.H", "dangling.h", "folder.h", "link-to-folder.h"}));
    EXPECT_EQ(directories, (std::set<std::string>{"folder.h", "link-to-folder.h"}));
    EXPECT_EQ(Search("*").count(".."), 0u);
    EXPECT_EQ(Search("*").count("."), 0u);
    EXPECT_EQ(Search("*.lib"), std::set<std::string>{});
}

TEST(DirectorySearch, ReturnsEachEntryOnceWhileEntriesAreDeleted)
{
    KitScope scope;
    const int count = 3000;
    for (int i = 0; i < count; i++)
        WriteFile("file" + std::to_string(i) + ".h", "");

    std::set<std::string> seen;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*.h", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        EXPECT_TRUE(seen.insert(found.cFileName).second) << found.cFileName;
        EXPECT_TRUE(DeleteFileA(found.cFileName)) << found.cFileName;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(seen.size(), (size_t)count);
    EXPECT_TRUE(fs::is_empty(scope.kit));
}

static std::vector<std::string> Leftovers(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".lumenar-") == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(CopyFile, CopiesBytesPermissionsAndTimeAndReplaces)
{
    KitScope scope;
    std::string bytes;
    for (int i = 0; i < 3 * 1024 * 1024 + 17; i++)
        bytes += (char)(i * 7 + i / 4096);
    WriteFile("big.lib", bytes);
    chmod("big.lib", 0640);
    struct timespec times[2] = { { 1000000000, 5 }, { 1200000000, 123456789 } };
    utimensat(AT_FDCWD, "big.lib", times, 0);
    fs::create_directory("LIB");
    WriteFile("LIB/big.lib", "an older, read-only copy");
    chmod("LIB/big.lib", 0444);

    ASSERT_TRUE(CopyFileA("big.lib", "LIB/big.lib", false));
    struct stat copy;
    ASSERT_EQ(stat("LIB/big.lib", &copy), 0);
    EXPECT_TRUE(SameBytes("LIB/big.lib", bytes));
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
    EXPECT_TRUE(SameBytes("big.lib", bytes));

    // A fresh name, an empty file, and a copy that must not replace.
    WriteFile("empty.h", "");
    ASSERT_TRUE(CopyFileA("empty.h", "LIB/empty.h", false));
    EXPECT_TRUE(SameBytes("LIB/empty.h", ""));
    EXPECT_FALSE(CopyFileA("big.lib", "LIB/empty.h", true));
    EXPECT_TRUE(SameBytes("LIB/empty.h", ""));
    EXPECT_TRUE(CopyFileA("big.lib", "LIB/new.lib", true));
    EXPECT_TRUE(SameBytes("LIB/new.lib", bytes));
    EXPECT_EQ(Leftovers("LIB"), std::vector<std::string>{});
}

TEST(CopyFile, RefusesWhatIsNotARegularFileOrIsItsOwnTarget)
{
    KitScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("INCLUDE/victim.h", "older bytes");
    WriteFile("real.h", "real");
    fs::create_directory("dir.h");
    ASSERT_EQ(mkfifo("fifo.h", 0600), 0);
    fs::create_symlink("/dev/null", "device.h");
    fs::create_symlink("nowhere", "dangling.h");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "socket.h");
    ASSERT_EQ(bind(listener, (struct sockaddr *)&address, sizeof address), 0);
    fs::create_hard_link("real.h", "INCLUDE/real.h");
    fs::create_directory_symlink(".", "loop");

    struct RefusalCase {
        const char *source;
        const char *target;
    };
    static const RefusalCase cases[] = {
        { "dir.h", "INCLUDE/victim.h" },    { "fifo.h", "INCLUDE/victim.h" },
        { "device.h", "INCLUDE/victim.h" }, { "dangling.h", "INCLUDE/victim.h" },
        { "socket.h", "INCLUDE/victim.h" }, { "missing.h", "INCLUDE/victim.h" },
        { "real.h", "INCLUDE/real.h" },     { "real.h", "loop/real.h" },
        { "real.h", "real.h" },             { "real.h", "no-such-folder/real.h" },
        { "real.h", "INCLUDE" },
    };
    for (const RefusalCase &c : cases) {
        EXPECT_FALSE(CopyFileA(c.source, c.target, false)) << c.source << " to " << c.target;
        EXPECT_EQ(ReadFile("INCLUDE/victim.h"), "older bytes");
        EXPECT_EQ(ReadFile("real.h"), "real");
    }
    EXPECT_EQ(Leftovers("INCLUDE"), std::vector<std::string>{});
    EXPECT_EQ(Leftovers("."), std::vector<std::string>{});
    close(listener);
}

TEST(CopyFile, FullDiskLeavesTheOldTargetAndNoPartialCopy)
{
    KitScope scope;
    std::string bytes(1024 * 1024, 'x');
    WriteFile("big.lib", bytes);
    fs::create_directory("LIB");
    WriteFile("LIB/big.lib", "older bytes");

    // A file-size limit makes the copy's writes fail part-way, as a full
    // disk would.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    BOOL copied = CopyFileA("big.lib", "LIB/big.lib", false);
    BOOL copiedFresh = CopyFileA("big.lib", "LIB/fresh.lib", false);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(copied);
    EXPECT_FALSE(copiedFresh);
    EXPECT_EQ(ReadFile("LIB/big.lib"), "older bytes");
    EXPECT_FALSE(fs::exists("LIB/fresh.lib"));
    EXPECT_TRUE(SameBytes("big.lib", bytes));
    EXPECT_EQ(Leftovers("LIB"), std::vector<std::string>{});
}

TEST(CurrentDirectory, ReportsTheSizeNeededWhenTheBufferIsSmall)
{
    KitScope scope;
    std::string path = scope.kit.string();
    char buffer[600];
    memset(buffer, 'u', sizeof buffer);
    EXPECT_EQ(GetCurrentDirectoryA((DWORD)path.size(), buffer), path.size() + 1);
    EXPECT_EQ(buffer[0], 'u');
    EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), path.size());
    EXPECT_EQ(std::string(buffer), path);

    EXPECT_FALSE(SetCurrentDirectoryA("no-such-folder"));
    WriteFile("plain", "");
    EXPECT_FALSE(SetCurrentDirectoryA("plain"));
    EXPECT_TRUE(CreateDirectoryA("made", nullptr));
    EXPECT_FALSE(CreateDirectoryA("made", nullptr));
    EXPECT_FALSE(CreateDirectoryA("plain", nullptr));
    EXPECT_FALSE(CreateDirectoryA("missing/child", nullptr));
    EXPECT_EQ(fs::current_path(), scope.kit);
}
