// The Linux stand-ins for the Windows file operations, on real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <string.h>
#include <unistd.h>

#include "cannot_run.h"
#include "kit_folder.h"
#include "move_one.h"

#include "platform_api.h"
#include "../platform/linux/last_error.h"
#include "../platform/linux/held_folders.h"

// Calls the Windows-style search, copy, error and directory functions in the test's own process
// and checks them against what stat, lstat and std::filesystem show. RunScope makes its kit folder
// the current directory, so it has to be built before a test writes its relative names. Search
// gathers names into a set and fails on a repeat, while Walk keeps their order and the error that
// ended the search. An error is read directly after the call it belongs to, because a later call
// may replace it.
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
    RunScope scope;
    // The capital H is found by "*.h", so the pattern has to match without regard to case.
    WriteFile("LUMENAR.H", "");
    WriteFile(".hidden.h", "");
    WriteFile("other.txt", "");
    fs::create_directory("folder.h");
    // A link to a folder must carry the directory attribute, as the folder itself does; the
    // dangling link below must be returned without it.
    fs::create_symlink("folder.h", "link-to-folder.h");
    fs::create_symlink("missing", "dangling.h");

    std::set<std::string> directories;
    EXPECT_EQ(Search("*.h", &directories),
              (std::set<std::string>{".hidden.h", "LUMENAR.H", "dangling.h", "folder.h", "link-to-folder.h"}));
    EXPECT_EQ(directories, (std::set<std::string>{"folder.h", "link-to-folder.h"}));
    // Windows' own search returns "." and ".." for "*"; this one must leave them out, so callers
    // need no test for them.
    EXPECT_EQ(Search("*").count(".."), 0u);
    EXPECT_EQ(Search("*").count("."), 0u);
    EXPECT_EQ(Search("*.lib"), std::set<std::string>{});
}

TEST(DirectorySearch, ReturnsEachEntryOnceWhileEntriesAreDeleted)
{
    RunScope scope;
    const int count = 3000;
    for (int i = 0; i < count; i++)
        WriteFile("file" + std::to_string(i) + ".h", "");

    std::set<std::string> seen;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*.h", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // New entries made meanwhile may or may not be seen; the old ones are
    // each seen once.
    int made = 0;
    do {
        EXPECT_TRUE(seen.insert(found.cFileName).second) << found.cFileName;
        EXPECT_EQ(unlink(found.cFileName), 0) << found.cFileName;
        // Adds an entry each time the number seen reaches a multiple of 500, so the folder grows
        // as well as shrinks during the walk.
        if (seen.size() % 500 == 0)
            WriteFile("late" + std::to_string(made++) + ".h", "");
    } while (FindNextFileA(search, &found));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_MORE_FILES);
    FindClose(search);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(seen.count("file" + std::to_string(i) + ".h"), 1u) << i;
    // Each file made was either seen, and so deleted, or is still in the folder. If 6 late files
    // were made and 2 of them seen, 4 remain and 3002 were seen, which gives 3006 = 3000 + 6.
    EXPECT_EQ(FileNames(scope.kit).size() + seen.size(), (size_t)(count + made));
}

// The names a whole search yields, in the order given, and the error it
// ends with.
static std::vector<std::string> Walk(const char *pattern, DWORD *endError)
{
    // A vector rather than a set, so that an entry returned twice stays visible to the caller.
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    // A search that cannot start gives no names, and its error is the only sign of whether nothing
    // matched or something failed.
    if (search == INVALID_HANDLE_VALUE) {
        *endError = GetLastError();
        return names;
    }
    do
        names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    *endError = GetLastError();
    // Closed only after the error has been read, since closing could change it.
    FindClose(search);
    return names;
}

// Uses lstat, so a link gives its own inode and not its target's. 0 stands for a name that is not
// there.
static ino_t InodeOf(const std::string &name)
{
    struct stat status;
    return lstat(name.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(DirectorySearch, ReturnsAManyEntryFolderWholeInInodeOrder)
{
    RunScope scope;
    // Made in a shuffled order, so that neither the names' order nor the
    // folder's own hash order is the inode order.
    const int count = 20000;
    std::vector<int> order(count);
    for (int i = 0; i < count; i++)
        order[i] = i;
    // The fixed seed gives the same shuffle on each run with the same library, so a failure can be
    // repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(12));
    std::set<std::string> expected;
    for (int i : order) {
        // Every fifth name ends in .txt, so 4000 of the 20000 files must be passed over and 16000
        // returned.
        std::string name = "lumenar_" + std::to_string(i) + (i % 5 == 0 ? ".txt" : ".h");
        WriteFile(name, "");
        if (i % 5 != 0)
            expected.insert(name);
    }

    DWORD endError = 0;
    std::vector<std::string> names = Walk("*.h", &endError);
    EXPECT_EQ(endError, (DWORD)ERROR_NO_MORE_FILES);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set comparison above hides repeats; with the equal count, each name must have come back
    // exactly once.
    EXPECT_EQ(names.size(), expected.size()) << "an entry came back twice";
    std::vector<ino_t> inodes;
    for (const std::string &name : names)
        inodes.push_back(InodeOf(name));
    EXPECT_TRUE(std::is_sorted(inodes.begin(), inodes.end()));
}

// The shell's command -v ends with status 0 only if it finds strace; its output is thrown away.
static bool HaveStrace()
{
    return system("command -v strace >/dev/null 2>&1") == 0;
}

// The walk of a folder whose read fails after its first batch of entries,
// the failure injected by strace. The test program runs itself under
// strace; the copy under strace finds LUMENAR_SEARCH_REPORT set, walks its
// current directory and writes what it saw into that file.
TEST(DirectorySearch, ReadErrorAfterTheFirstBatchEndsTheWalkAfterItsEntries)
{
    // Has to come before RunScope, which would take the traced copy out of the folder its parent
    // filled and into a new one.
    if (const char *report = getenv("LUMENAR_SEARCH_REPORT")) {
        DWORD endError = 0;
        std::vector<std::string> names = Walk("*.h", &endError);
        std::ofstream out(report);
        // The report holds the error number on its first line and then one name per line, which is
        // the layout the parent reads back below.
        out << endError << "\n";
        for (const std::string &name : names)
            out << name << "\n";
        return;
    }
    if (!HaveStrace()) {
        // With CI set to "true", a missing strace is a failure, so that this case cannot go
        // untested there unnoticed.
        const char *ci = getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "strace is needed and missing";
        GTEST_SKIP() << "strace is missing";
    }
    RunScope scope;
    // Long names, so that the folder takes several batches to read.
    const int count = 3000;
    std::string padding(60, 'x');
    for (int i = 0; i < count; i++)
        WriteFile("lumenar_" + padding + std::to_string(i) + ".h", "");
    // Lies beside the kit folder and not in it, so that writing it adds no entry to the folder
    // being walked.
    fs::path report = scope.kit.parent_path() / (scope.kit.filename().string() + ".report");
    char self[4096];
    // readlink writes no terminating zero, so one byte of the buffer is kept back for it.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // The filter is built from the running test's own name, so the copy runs this test alone, even
    // after the test is renamed.
    const char *test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A traced process cannot run LeakSanitizer; other builds ignore it.
    std::string command = "LUMENAR_SEARCH_REPORT='" + report.string() + "' ASAN_OPTIONS=detect_leaks=0 " +
                          "strace -f -qq -o /dev/null -e inject=getdents64:error=EIO:when=2 '" + self +
                          "' --gtest_filter='DirectorySearch." + test + "' >/dev/null 2>&1";
    // The injection fails the second getdents64 call with EIO, so only the first batch arrives.
    // strace passes on the exit status of the program it ran, so 0 also says that the copy's own
    // test passed.
    ASSERT_EQ(system(command.c_str()), 0);

    std::istringstream lines(ReadFile(report));
    fs::remove(report);
    DWORD endError = 0;
    lines >> endError;
    std::vector<std::string> names;
    std::string name;
    // Takes the line end that >> left behind the number; without this the first name would be
    // empty.
    std::getline(lines, name);
    while (std::getline(lines, name))
        names.push_back(name);
    // An EIO while a folder is read is reported as a read fault, unlike the plain translation of
    // EIO in the LastError test, which is ERROR_IO_DEVICE.
    EXPECT_EQ(endError, (DWORD)ERROR_READ_FAULT);
    EXPECT_GT(names.size(), 0u) << "the entries read before the error are missing";
    EXPECT_LT(names.size(), (size_t)count) << "the error came after the whole folder was read";
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "an entry came back twice";
    std::vector<ino_t> inodes;
    for (const std::string &n : names) {
        inodes.push_back(InodeOf(n));
        EXPECT_NE(inodes.back(), 0u) << "not in the folder: " << n;
    }
    // The entries read before the error must be sorted by inode too, not handed over as they came.
    EXPECT_TRUE(std::is_sorted(inodes.begin(), inodes.end()));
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
    RunScope scope;
    std::string bytes;
    // The 17 bytes beyond 3 MiB leave an uneven tail, so a copy that handles only whole blocks
    // fails.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; i++)
        bytes += (char)(i * 7 + i / 4096);
    WriteFile("big.lib", bytes);
    chmod("big.lib", 0640);
    // The first time is the access time, the second the modification time; only the second is
    // checked, down to its nanoseconds.
    struct timespec times[2] = { { 1000000000, 5 }, { 1200000000, 123456789 } };
    utimensat(AT_FDCWD, "big.lib", times, 0);
    fs::create_directory("LIB");
    WriteFile("LIB/big.lib", "an older, read-only copy");
    // The old copy's mode 0444 must neither stop the replacement nor pass to the new file, which
    // takes 0640 from the source.
    chmod("LIB/big.lib", 0444);

    PENDING_COPY pending;
    ASSERT_TRUE(CopyOne("big.lib", "LIB/big.lib", &pending));
    struct stat copy;
    ASSERT_EQ(stat("LIB/big.lib", &copy), 0);
    EXPECT_TRUE(SameBytes("LIB/big.lib", bytes));
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 123456789);
    // CopyOne only copies: the source must still be there, unchanged.
    EXPECT_TRUE(SameBytes("big.lib", bytes));

    // A fresh name and an empty file.
    WriteFile("empty.h", "");
    ASSERT_TRUE(CopyOne("empty.h", "LIB/empty.h", &pending));
    EXPECT_TRUE(SameBytes("LIB/empty.h", ""));
    ASSERT_TRUE(CopyOne("big.lib", "LIB/new.lib", &pending));
    EXPECT_TRUE(SameBytes("LIB/new.lib", bytes));
    EXPECT_EQ(Leftovers("LIB"), std::vector<std::string>{});
}

TEST(CopyFile, RefusesWhatIsNotARegularFileOrIsItsOwnTarget)
{
    RunScope scope;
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
    // Two names for one inode: comparing paths would miss that source and target are the same
    // file.
    fs::create_hard_link("real.h", "INCLUDE/real.h");
    // Makes loop/real.h another path to real.h, this time through a linked folder.
    fs::create_directory_symlink(".", "loop");

    // Each refusal says why: a system error with the errno's own text, or
    // one of the program's own reasons (errno 0).
    struct RefusalCase {
        const char *source;
        const char *target;
        DWORD error;
        int errnoValue;
    };
    static const RefusalCase cases[] = {
        { "dir.h", "INCLUDE/victim.h", LUMENAR_ERROR_NOT_A_FILE, 0 },
        { "fifo.h", "INCLUDE/victim.h", LUMENAR_ERROR_NOT_A_FILE, 0 },
        { "device.h", "INCLUDE/victim.h", LUMENAR_ERROR_NOT_A_FILE, 0 },
        // A link to nothing is there for ls, and a socket opens with
        // "No such device or address": both say what they are instead.
        { "dangling.h", "INCLUDE/victim.h", LUMENAR_ERROR_LINK_TO_NOTHING, 0 },
        { "socket.h", "INCLUDE/victim.h", LUMENAR_ERROR_NOT_A_FILE, 0 },
        { "missing.h", "INCLUDE/victim.h", ERROR_FILE_NOT_FOUND, ENOENT },
        { "real.h", "INCLUDE/real.h", LUMENAR_ERROR_TARGET_IS_SOURCE, 0 },
        { "real.h", "loop/real.h", LUMENAR_ERROR_TARGET_IS_SOURCE, 0 },
        { "real.h", "real.h", LUMENAR_ERROR_TARGET_IS_SOURCE, 0 },
        { "real.h", "no-such-folder/real.h", ERROR_FILE_NOT_FOUND, ENOENT },
        { "real.h", "INCLUDE", ERROR_ACCESS_DENIED, EISDIR },
    };
    for (const RefusalCase &c : cases) {
        PENDING_COPY copy;
        // Clears the error first, so that a refusal that sets none is not mistaken for one by the
        // code of the case before.
        SetLastError(0);
        EXPECT_FALSE(CopyOne(c.source, c.target, &copy)) << c.source << " to " << c.target;
        EXPECT_EQ(GetLastError(), c.error) << c.source << " to " << c.target;
        char text[256] = "";
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, GetLastError(), 0, text, sizeof text, nullptr);
        // The program's own reasons have errnoValue 0, and for them only the code is compared.
        if (c.errnoValue) {
            EXPECT_EQ(std::string(text, length), strerror(c.errnoValue)) << c.source << " to " << c.target;
        }
        EXPECT_EQ(ReadFile("INCLUDE/victim.h"), "older bytes");
        // Checked after each case because real.h is also its own target in some: opening that
        // target with truncation would already have emptied it.
        EXPECT_EQ(ReadFile("real.h"), "real");
    }
    EXPECT_EQ(Leftovers("INCLUDE"), std::vector<std::string>{});
    EXPECT_EQ(Leftovers("."), std::vector<std::string>{});
    close(listener);
}

// The one translation of errno: the Windows code the core tests, and the
// errno's own text for it, also where several errnos share a code; the
// text of an earlier error of that code is its first errno's.
TEST(LastError, ErrnoGivesTheWindowsCodeAndItsOwnText)
{
    struct ErrnoCase {
        int errnoValue;
        DWORD code;
    };
    // An errno without a Windows code of its own keeps its number in the low bits: ENXIO, which is
    // 6 on Linux, becomes 0x20010006.
    static const ErrnoCase cases[] = {
        { ENOENT, ERROR_FILE_NOT_FOUND },      { EACCES, ERROR_ACCESS_DENIED },  { EPERM, ERROR_ACCESS_DENIED },
        { ENOSPC, ERROR_DISK_FULL },           { EDQUOT, ERROR_DISK_FULL },      { ETXTBSY, ERROR_SHARING_VIOLATION },
        { ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE }, { EIO, ERROR_IO_DEVICE }, { EROFS, ERROR_WRITE_PROTECT },
        { ENXIO, 0x20010000u | ENXIO },        { ESTALE, 0x20010000u | ESTALE },
    };
    // The string is built from the returned length, so a code without a text gives an empty
    // string.
    auto text = [](DWORD code) {
        char buffer[256];
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, sizeof buffer, nullptr);
        return std::string(buffer, length);
    };
    for (const ErrnoCase &c : cases) {
        SetLastErrorFromErrno(c.errnoValue);
        EXPECT_EQ(GetLastError(), c.code) << strerror(c.errnoValue);
        // Asked for while the error is still the last one, so EPERM must give its own text
        // although it shares its code with EACCES.
        EXPECT_EQ(text(c.code), strerror(c.errnoValue));
    }
    // Makes an unrelated error the last one, so the lookups below cannot lean on a remembered
    // errno.
    SetLastError(ERROR_NO_MORE_FILES);
    EXPECT_EQ(text(ERROR_ACCESS_DENIED), strerror(EACCES));
    EXPECT_EQ(text(0x20010000u | ENXIO), strerror(ENXIO));
    EXPECT_EQ(text(LUMENAR_ERROR_TARGET_IS_SOURCE), "");
    char small[4];
    // A text that does not fit gives 0, not a shortened text.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, small, sizeof small, nullptr), 0u);
}

TEST(CopyFile, FullDiskLeavesTheOldTargetAndNoPartialCopy)
{
    RunScope scope;
    std::string bytes(1024 * 1024, 'x');
    WriteFile("big.lib", bytes);
    fs::create_directory("LIB");
    WriteFile("LIB/big.lib", "older bytes");

    // A file-size limit makes the copy's writes fail part-way, as a full
    // disk would.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    // Only the soft limit is lowered; an ordinary process may raise that again up to the untouched
    // hard limit. The 1 MiB source passes the 64 KiB limit part-way.
    small.rlim_cur = 64 * 1024;
    // By default SIGXFSZ ends the process; when it is ignored, the write fails with EFBIG instead
    // and the copy can report it.
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    PENDING_COPY copy;
    // Results are kept in variables and tested only once limit and signal are restored, so that no
    // failed check writes its message under the limit.
    bool copied = WriteCopy("big.lib", "LIB/big.lib", &copy);
    DWORD error = GetLastError();
    // The same failure with no older target, where nothing at all may be left under the target's
    // name.
    bool copiedFresh = WriteCopy("big.lib", "LIB/fresh.lib", &copy);
    DWORD freshError = GetLastError();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_FALSE(copied);
    EXPECT_FALSE(copiedFresh);
    // A file-size limit is not a full disk: finishing a batch would not
    // make room.
    EXPECT_EQ(error, (DWORD)ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(freshError, (DWORD)ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(ReadFile("LIB/big.lib"), "older bytes");
    EXPECT_FALSE(fs::exists("LIB/fresh.lib"));
    EXPECT_TRUE(SameBytes("big.lib", bytes));
    EXPECT_EQ(Leftovers("LIB"), std::vector<std::string>{});
}

TEST(CurrentDirectory, ReportsTheSizeNeededWhenTheBufferIsSmall)
{
    RunScope scope;
    std::string path = scope.kit.string();
    char buffer[600];
    // The fill shows whether the call wrote anything: after the failed call below, the first byte
    // must still be u.
    memset(buffer, 'u', sizeof buffer);
    // The buffer is one byte short, for the terminating zero. A path of 20 characters returns 21,
    // the size needed, when 20 is offered, but 20, the length without the zero, when it fits.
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
    // Only the last folder of a path is made; a missing parent is an error.
    EXPECT_FALSE(CreateDirectoryA("missing/child", nullptr));
    // The two refused changes of directory must have left the process where it was.
    EXPECT_EQ(fs::current_path(), scope.kit);
}

// Every path into the kit folder or the target folder is reached through
// the folder the run holds: the deepest held folder it lies in, with the
// rest of the path; anything else as given.
TEST(HeldFolders, PathsReachTheDeepestFolderHeld)
{
    RunScope scope;
    std::string kit = fs::current_path().string(), include = kit + "/INCLUDE";
    ASSERT_TRUE(CreateDirectoryA(include.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(kit.c_str()));
    CopyBatchLimit(include.c_str());
    ASSERT_NE(HeldFolder(kit.c_str()), nullptr);
    ASSERT_NE(HeldFolder(include.c_str()), nullptr);
    int kitFolder = HeldFolder(kit.c_str())->descriptor, target = HeldFolder((include + "/").c_str())->descriptor;
    EXPECT_NE(kitFolder, target);
    struct Case {
        std::string path;
        int folder;
        const char *rest;
    };
    const Case cases[] = {
        { kit, kitFolder, "." },
        { kit + "/", kitFolder, "." },
        { kit + "/.lumenar-deletes", kitFolder, ".lumenar-deletes" },
        { kit + "/LIB", kitFolder, "LIB" },
        { include, target, "." },
        { include + "/core.h", target, "core.h" },
        { include + "//core.h", target, "core.h" },
        { kit + "/INCLUDEX/core.h", kitFolder, "INCLUDEX/core.h" },
        { kit + "X/core.h", AT_FDCWD, nullptr },
        { "core.h", AT_FDCWD, nullptr },
        { "/", AT_FDCWD, nullptr },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        HeldPath at = ThroughHeld(c.path.c_str());
        EXPECT_EQ(at.folder, c.folder);
        EXPECT_STREQ(at.rest, c.rest ? c.rest : c.path.c_str());
    }
}

// The open-file limit is raised when a run starts, and only then: the
// folder a batch asks for raises nothing, and outside a run its copies
// are not held open.
TEST(HeldFolders, RunStartRaisesTheOpenFileLimit)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < COPY_BATCH_FILES + 64)
        CANNOT_RUN("the hard open-file limit is below a whole batch's copies");
    struct rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    KitScope scope;
    std::string include = (scope.kit / "INCLUDE").string();
    ASSERT_TRUE(CreateDirectoryA(include.c_str(), nullptr));
    DWORD outsideRun = CopyBatchLimit(include.c_str());
    struct rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, 256u);
    EXPECT_LE(outsideRun, (DWORD)COPY_BATCH_TEMPORARIES);
    BeginRun(scope.kit.c_str());
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, (rlim_t)COPY_BATCH_FILES + 64);
    EndRun();
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Once the target folder is open, a link swapped into its place leads
// nothing elsewhere; once the kit folder is held, neither does its path
// swapped for a link. The flush by the kit folder's path then fails as not
// found, so that the core says the folder moved.
TEST(HeldFolders, SwappedFoldersLeadNothingElsewhere)
{
    TemporaryFolder base;
    fs::path kit = base.path / "kit", decoy = base.path / "decoy";
    fs::create_directories(kit);
    fs::create_directories(decoy / "INCLUDE");
    fs::path previous = fs::current_path();
    fs::current_path(kit);
    BeginRun(kit.c_str());
    std::string include = (kit / "INCLUDE").string();
    ASSERT_TRUE(CreateDirectoryA(include.c_str(), nullptr));
    CopyBatchLimit(include.c_str());
    WriteFile(kit / "core.h", "the kit's core.h");

    fs::rename(kit / "INCLUDE", kit / "INCLUDE.real");
    fs::create_directory_symlink(decoy / "INCLUDE", kit / "INCLUDE");
    PENDING_COPY copy;
    EXPECT_TRUE(CopyOne("core.h", (include + "/core.h").c_str(), &copy));
    EXPECT_TRUE(SameBytes(kit / "INCLUDE.real" / "core.h", "the kit's core.h"));
    EXPECT_TRUE(FlushFolder(include.c_str()));

    fs::rename(kit, base.path / "kit.moved");
    fs::create_directory_symlink(decoy, kit);
    std::string record = (kit / "record").string();
    EXPECT_TRUE(WriteWholeFile(record.c_str(), "bytes", 5));
    EXPECT_TRUE(SameBytes(base.path / "kit.moved" / "record", "bytes"));
    EXPECT_TRUE(SetCurrentDirectoryA(kit.c_str()));
    EXPECT_EQ(fs::current_path(), base.path / "kit.moved");
    EXPECT_TRUE(RemoveFile(record.c_str()));
    EXPECT_FALSE(FlushFolder(kit.c_str()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(FlushFolder(include.c_str()));
    EndRun();
    fs::current_path(previous);

    std::vector<std::string> inDecoy;
    for (const auto &entry : fs::recursive_directory_iterator(decoy))
        inDecoy.push_back(entry.path().lexically_relative(decoy).string());
    EXPECT_EQ(inDecoy, std::vector<std::string>{ "INCLUDE" });
}

// Sets or clears a folder's append-only flag; false where that cannot be
// done (not root, a file system without the flag).
static bool SetAppendOnly(const fs::path &folder, bool on)
{
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool set = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    set = set && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    if (descriptor >= 0)
        close(descriptor);
    return set;
}

// In an append-only target folder no name can be replaced or removed: the
// older file is kept, refused as access denied before any temporary is
// made, and a free name is taken.
TEST(CopyFile, AppendOnlyFolderKeepsTheOlderFileAndLeavesNoTemporary)
{
    RunScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("INCLUDE/old.h", "the older old.h");
    if (!SetAppendOnly("INCLUDE", true))
        CANNOT_RUN("a folder cannot be made append-only here (root on ext4, xfs or btrfs)");
    WriteFile("old.h", "the kit's old.h");
    WriteFile("new.h", "the kit's new.h");
    std::string include = (fs::current_path() / "INCLUDE").string();
    CopyBatchLimit(include.c_str());
    PENDING_COPY copy;
    EXPECT_FALSE(CopyOne("old.h", (include + "/old.h").c_str(), &copy));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CopyOne("new.h", (include + "/new.h").c_str(), &copy));
    EXPECT_TRUE(SetAppendOnly("INCLUDE", false));
    EXPECT_TRUE(SameBytes("INCLUDE/old.h", "the older old.h"));
    EXPECT_TRUE(SameBytes("INCLUDE/new.h", "the kit's new.h"));
    EXPECT_EQ(Leftovers("INCLUDE"), std::vector<std::string>{});
    EXPECT_EQ(RemoveRemainingTemporaries(), 0u);
}
