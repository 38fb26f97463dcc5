// Faults that must lose nothing: the installer stopped at each step of its
// move, a full disk, failing system calls, and permissions that forbid part
// of the job.
// After every case each original file's bytes are, whole, in the kit folder
// or in one of its subdirectories, and every file under a final name in
// INCLUDE or LIB is either a whole copy or the older file it replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <signal.h>
#include <set>
#include <sstream>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cannot_run.h"
#include "disk_image.h"
#include "kit_checks.h"
#include "kit_folder.h"
#include "run_program.h"
#include "system_call_log.h"

static const char program[] = LUMENAR_PROGRAM;

// A kit of headers and libraries of mixed sizes, two files that stay, and
// an INCLUDE that already holds older copies of some headers.
static void MakeKit(const fs::path &kit, int headers, int libraries, size_t libraryBytes)
{
    fs::create_directories(kit / "INCLUDE");
    for (int i = 0; i < headers; i++) {
        std::string name = "header" + std::to_string(i) + (i % 7 == 3 ? ".H" : ".h");
        WriteFile(kit / name, Content(name, 512 + (i * 997) % 12000));
        if (i % 4 == 0)
            WriteFile(kit / "INCLUDE" / name, "an older " + name);
    }
    for (int i = 0; i < libraries; i++) {
        std::string name = "library" + std::to_string(i) + ".lib";
        WriteFile(kit / name, Content(name, libraryBytes + i * 4099));
    }
    WriteFile(kit / "INCLUDE" / "kept.h", "not part of the kit");
    WriteFile(kit / "readme.txt", "stays");
    WriteFile(kit / "notes.hpp", "stays too");
}

// A file system mounted for one case, unmounted however the case ends.
struct MountScope {
    fs::path point;
    bool mounted;
    ~MountScope()
    {
        if (mounted)
            umount2(point.c_str(), MNT_DETACH);
    }
};

TEST(Faults, FullDiskKeepsSourceAndOlderTarget)
{
    struct Disk {
        const char *name;
        rlim_t fileSizeLimit;
        const char *tmpfsSize; // a small file system of its own, or none
    };
    // A case that cannot run ends the test, so the tmpfs case comes last.
    static const Disk disks[] = {
        { "a file-size limit", 256 * 1024, nullptr },
        { "a full file system", RLIM_INFINITY, "size=3m" },
    };
    for (const Disk &disk : disks) {
        SCOPED_TRACE(disk.name);
        TemporaryFolder temporary;
        const fs::path &kit = temporary.path;
        MountScope tmpfs{ kit, false };
        if (disk.tmpfsSize) {
            tmpfs.mounted = mount("tmpfs", kit.c_str(), "tmpfs", 0, disk.tmpfsSize) == 0;
            if (!tmpfs.mounted)
                CANNOT_RUN(disk.name << ": no tmpfs can be mounted here (" << strerror(errno) << ")");
        }
        fs::create_directory(kit / "LIB");
        WriteFile(kit / "LIB" / "big.lib", "older bytes");
        WriteFile(kit / "big.lib", Content("big.lib", 1800 * 1000));
        WriteFile(kit / "small.h", "fits");
        KitState before = Capture(kit);

        ProgramOptions limited;
        limited.fileSizeLimit = disk.fileSizeLimit;
        ProgramRun run = RunProgram(program, kit, {}, limited);
        EXPECT_EQ(NotKept(kit, before), "");
        EXPECT_EQ(Damage(kit, before), "");
        EXPECT_EQ(Stayed(kit), std::vector<std::string>{"big.lib"});
        EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
        EXPECT_EQ(ReadFile(kit / "LIB" / "big.lib"), "older bytes");
        EXPECT_EQ(FileNames(kit / "LIB"), std::vector<std::string>{"big.lib"});
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / "small.h"), "fits");
    }
}

// A kit that fills most of its disk moves whole all the same: the copies
// wait in batches for their sources' deletes, and a copy that finds the
// disk full is tried again once the batch before it is moved and its
// sources' space is free again.
TEST(Faults, NearlyFullDiskMovesEverything)
{
    TemporaryFolder temporary;
    const fs::path &kit = temporary.path;
    MountScope tmpfs{ kit, false };
    tmpfs.mounted = mount("tmpfs", kit.c_str(), "tmpfs", 0, "size=4m") == 0;
    if (!tmpfs.mounted)
        CANNOT_RUN("no tmpfs can be mounted here (" << strerror(errno) << ")");
    for (int i = 0; i < 30; i++) {
        std::string name = "header" + std::to_string(i) + ".h";
        WriteFile(kit / name, Content(name, 100 * 1000));
    }
    KitState before = Capture(kit);
    ProgramRun run = RunProgram(program, kit);
    EXPECT_EQ(Damage(kit, before), "");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
    EXPECT_EQ(FileNames(kit / "INCLUDE").size(), 30u);
}

static bool HaveCommand(const char *name)
{
    std::string check = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(check.c_str()) == 0;
}

#define REQUIRE_COMMAND(name)                      \
    do {                                           \
        if (!HaveCommand(name))                    \
            CANNOT_RUN(name << " is missing");     \
    } while (0)

// The system calls the program makes after its start-up, counted by name:
// the start-up ends where it asks for the current directory.
// LeakSanitizer cannot work in a traced process; a sanitizer build of the
// program would otherwise fail every traced run. Other builds ignore it.
static ProgramOptions Traced()
{
    ProgramOptions options;
    options.environment = { "ASAN_OPTIONS=detect_leaks=0" };
    return options;
}
static const ProgramOptions traced = Traced();

// Traced, run under a limit of open files (soft and hard), which bounds a
// batch: at 1,088 it holds 1,024 copies.
static ProgramOptions WithOpenFileLimit(int files)
{
    ProgramOptions limited = traced;
    limited.wrapper = { "sh", "-c", "ulimit -n " + std::to_string(files) + " && exec \"$@\"", "sh" };
    return limited;
}

static std::map<std::string, int> CallsAfterStartUp(const fs::path &kit, const std::string &calls,
                                                    const std::vector<std::string> &alwaysInjected,
                                                    std::map<std::string, int> *startUp)
{
    fs::path trace = kit.parent_path() / (kit.filename().string() + ".trace");
    std::vector<std::string> arguments = { "-f", "-qq", "-o", trace.string(), "-e", "trace=getcwd," + calls };
    arguments.insert(arguments.end(), alwaysInjected.begin(), alwaysInjected.end());
    arguments.push_back(program);
    RunProgram("strace", kit, arguments, traced);
    std::map<std::string, int> after;
    std::istringstream lines(ReadFile(trace));
    std::string line;
    bool started = false;
    while (std::getline(lines, line)) {
        size_t begin = line.find_first_not_of("0123456789 ");
        size_t end = line.find('(', begin);
        if (begin == std::string::npos || end == std::string::npos)
            continue;
        std::string name = line.substr(begin, end - begin);
        if (name == "getcwd")
            started = true;
        else
            (started ? after : *startUp)[name]++;
    }
    fs::remove(trace);
    return after;
}

// A system call made to fail once. A copy's own calls (its opens, reads,
// writes, attribute changes, close, link, rename, and the source's delete)
// may not fail unnoticed: when one fails inside the move of a source, from
// its open to its delete, that source stays in the kit, reported with the
// injected error's text. A few failures are met another way by design; the
// table says which. A call the program does not make yet shows in the
// call counts, and a new one is one line here.
struct Injection {
    const char *call;
    int error;
    bool bufferedCopy; // copy_file_range always refused, so that read and write copy
    const char *tolerated; // null: the move fails; else how the copy goes on
};
static const Injection injections[] = {
    // Opening and looking at the source and the target.
    { "openat", EIO, false, nullptr },
    { "newfstatat", EIO, false, nullptr },
    // The bytes, holes included.
    { "copy_file_range", EIO, false, nullptr },
    { "copy_file_range", ENOSPC, false, "a copy that finds the disk full is tried again once the copies before it are moved" },
    { "copy_file_range", EXDEV, false, "the bytes are copied through a buffer" },
    { "read", EIO, true, nullptr },
    { "write", EIO, true, nullptr },
    { "write", ENOSPC, true, "a copy that finds the disk full is tried again once the copies before it are moved" },
    { "write", ENOSPC, false, "a copy that finds the disk full is tried again once the copies before it are moved" },
    { "lseek", EIO, false, nullptr },
    { "ftruncate", EIO, false, "the size is made by writing the last byte" },
    // What a move keeps: owner, access ACL, mode, times.
    { "fchown", EIO, false, nullptr },
    { "fgetxattr", EIO, false, nullptr },
    { "fsetxattr", EIO, false, nullptr },
    { "fremovexattr", EIO, false, nullptr },
    { "fchmod", EIO, false, nullptr },
    { "utimensat", EIO, false, nullptr },
    // Closing, naming, and deleting the source.
    { "close", EIO, false, nullptr },
    // The flushes of the copies, their names and the deletes.
    { "syncfs", EIO, false, nullptr },
    { "fsync", EIO, false, nullptr },
    { "sync_file_range", EIO, false, nullptr },
    { "linkat", EIO, false, nullptr },
    { "renameat", EIO, false, nullptr },
    { "unlink", EIO, false, nullptr },
    { "unlinkat", EIO, false, "a temporary left by an earlier run is cleared before use; none is there" },
    // The folders.
    { "mkdirat", EIO, false, nullptr },
    { "getdents64", EIO, false, nullptr },
};

// One line of a trace: the call's name, its first quoted argument, and
// whether strace made it fail.
struct TracedCall {
    std::string call, firstName;
    bool injected;
};

static std::vector<TracedCall> ReadTrace(const fs::path &trace)
{
    std::vector<TracedCall> calls;
    std::istringstream lines(ReadFile(trace));
    std::string line;
    while (std::getline(lines, line)) {
        size_t begin = line.find_first_not_of("0123456789 ");
        size_t end = line.find('(', begin);
        if (begin == std::string::npos || end == std::string::npos)
            continue;
        TracedCall call{ line.substr(begin, end - begin), "", line.find("(INJECTED)") != std::string::npos };
        size_t quote = line.find('"', end);
        if (quote != std::string::npos)
            call.firstName = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        calls.push_back(call);
    }
    return calls;
}

// The sources whose move holds the injected call of the given name: the
// call comes after the source's open and not after its delete.
static std::set<std::string> MovesHolding(const std::vector<TracedCall> &calls, const std::string &injectedCall,
                                          const KitState &before)
{
    std::set<std::string> open, holding;
    for (const TracedCall &call : calls) {
        bool source = before.sources.count(call.firstName) && IsKitFile(call.firstName);
        if (source && (call.call == "openat" || call.call == "open"))
            open.insert(call.firstName);
        if (call.injected && call.call == injectedCall)
            holding.insert(open.begin(), open.end());
        if (source && (call.call == "unlink" || call.call == "unlinkat"))
            open.erase(call.firstName);
    }
    return holding;
}

TEST(Faults, FailingSystemCallsLoseNothingAndAreReported)
{
    REQUIRE_COMMAND("strace");
    REQUIRE_COMMAND("setfacl");
    std::set<std::string> names = { "openat", "unlink", "unlinkat" };
    for (const Injection &injection : injections)
        names.insert(injection.call);
    std::string calls;
    for (const std::string &name : names)
        calls += (calls.empty() ? "" : ",") + name;
    const std::vector<std::string> refuseKernelCopy = { "-e", "inject=copy_file_range:error=EXDEV" };

    auto makeKit = [](const fs::path &kit) {
        MakeKit(kit, 3, 2, 300 * 1000);
        // A mode the creation mask would change, so that the copy sets it.
        chmod((kit / "header1.h").c_str(), 0666);
        chmod((kit / "library1.lib").c_str(), 0604);
        // A file with a hole at its end, and one with an access ACL.
        WriteFile(kit / "sparse.lib", "data before the hole");
        fs::resize_file(kit / "sparse.lib", 4 << 20);
        std::string acl = "setfacl -m u:1234:r-- " + (kit / "header2.h").string();
        EXPECT_EQ(system(acl.c_str()), 0);
        // INCLUDE gives new files an ACL, which the copy removes for the
        // source's mode.
        std::string defaultAcl = "setfacl -d -m u:1234:rwx " + (kit / "INCLUDE").string();
        EXPECT_EQ(system(defaultAcl.c_str()), 0);
        // Another owner, which root keeps.
        if (geteuid() == 0) {
            EXPECT_EQ(chown((kit / "library0.lib").c_str(), 1234, 1234), 0);
        }
        // Times of their own, whole seconds apart from nanoseconds.
        struct timespec times[2] = { { 1500000000, 123456789 }, { 1600000000, 987654321 } };
        EXPECT_EQ(utimensat(AT_FDCWD, (kit / "header0.h").c_str(), times, 0), 0);
    };
    TemporaryFolder temporary;
    fs::path kit = temporary.path / "kit";
    fs::path trace = temporary.path / "trace";
    std::map<std::string, int> startUp[2], counts[2];
    for (int buffered = 0; buffered < 2; buffered++) {
        fs::remove_all(kit);
        makeKit(kit);
        KitState before = Capture(kit);
        counts[buffered] = CallsAfterStartUp(kit, calls, buffered ? refuseKernelCopy : std::vector<std::string>{}, &startUp[buffered]);
        EXPECT_EQ(NotKept(kit, before), "");
        EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
        std::cout << (buffered ? "with a buffered copy," : "with the kernel's copy,") << " calls after start-up:";
        for (const auto &[call, count] : counts[buffered])
            std::cout << " " << call << " " << count;
        std::cout << "\n";
    }
    // Only root gives a copy another owner.
    for (const Injection &injection : injections)
        if (geteuid() == 0 || std::string(injection.call) != "fchown") {
            EXPECT_GT(counts[injection.bufferedCopy][injection.call], 0) << injection.call << " is not made, so it cannot be failed";
        }

    int runs = 0, insideMoves = 0;
    for (const Injection &injection : injections) {
        int first = startUp[injection.bufferedCopy][injection.call] + 1;
        int last = first - 1 + counts[injection.bufferedCopy][injection.call];
        for (int when = first; when <= last; when++) {
            SCOPED_TRACE(std::string(injection.call) + " failing with " + strerrorname_np(injection.error) + " at call " +
                         std::to_string(when) + (injection.bufferedCopy ? " of a buffered copy" : ""));
            fs::remove_all(kit);
            makeKit(kit);
            KitState before = Capture(kit);
            std::string inject = "inject=" + std::string(injection.call) + ":error=" + strerrorname_np(injection.error) +
                                 ":when=" + std::to_string(when);
            std::vector<std::string> arguments = { "-f", "-qq", "-o", trace.string(), "-e", "trace=" + calls, "-e", inject };
            if (injection.bufferedCopy)
                arguments.insert(arguments.end(), refuseKernelCopy.begin(), refuseKernelCopy.end());
            arguments.push_back(program);
            ProgramRun run = RunProgram("strace", kit, arguments, traced);
            runs++;
            // What a move keeps is looked at first: reading a copy can
            // change its access time.
            EXPECT_EQ(NotKept(kit, before), "");
            ASSERT_EQ(Damage(kit, before), "");
            // A failed write of the line itself leaves it unsaid: the run
            // says so on standard error and fails with status 2.
            bool lineLost = run.output.empty() && std::string(injection.call) == "write";
            if (lineLost) {
                EXPECT_EQ(run.status, 2);
            } else {
                EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
            }

            std::set<std::string> moving = MovesHolding(ReadTrace(trace), injection.call, before);
            if (moving.empty() || injection.tolerated)
                continue;
            insideMoves++;
            std::vector<std::string> stayed = Stayed(kit);
            bool oneStayed = false;
            for (const std::string &name : moving)
                if (std::find(stayed.begin(), stayed.end(), name) != stayed.end()) {
                    oneStayed = true;
                    std::string folder = name.back() == 'b' ? "LIB" : "INCLUDE";
                    // A failure of the record of deletes is said once, with
                    // the error, for all the files it kept.
                    std::string error = std::string("(") + strerror(injection.error) + ")";
                    bool saidOnce = ReportedReason(run, name).empty() &&
                                    (run.output.find("could not be recorded in the kit folder's .lumenar-deletes " +
                                                     error) != std::string::npos ||
                                     run.output.find("could not be read " + error) != std::string::npos);
                    EXPECT_TRUE(saidOnce || IsReasonOfAStep(ReportedReason(run, name), strerror(injection.error), folder))
                        << run.output;
                }
            EXPECT_TRUE(oneStayed) << "the failure was not noticed: " << *moving.begin() << " left the kit\n" << run.output;
        }
    }
    std::cout << runs << " runs with a failing system call, " << insideMoves << " of them inside a move\n";
}

TEST(Faults, PermissionFaultsAsAnOrdinaryUser)
{
    if (geteuid() != 0)
        CANNOT_RUN("changing to an unprivileged user needs root");
    REQUIRE_COMMAND("setpriv");
    const uid_t nobody = 65534;
    struct PermissionCase {
        const char *name;
        const char *path; // made unusable, relative to the kit
        mode_t broken;
        mode_t mended;
        std::vector<std::string> stays;
        // Each one's reason, which says which side failed; %s is its folder.
        const char *reason;
    };
    const std::vector<std::string> allKitFiles = { "header0.h", "header1.h", "header2.h", "header3.H", "library0.lib", "library1.lib" };
    const PermissionCase cases[] = {
        { "an unreadable source", "header2.h", 0, 0644, { "header2.h" },
          "it could not be read from the kit folder: Permission denied" },
        { "a read-only INCLUDE", "INCLUDE", 0555, 0755, { "header0.h", "header1.h", "header2.h", "header3.H" },
          "its copy could not be made in %s: Permission denied" },
        { "a kit folder whose files cannot be deleted", ".", 0555, 0755, allKitFiles,
          "in both places, not removed from the kit folder: Permission denied" },
    };

    TemporaryFolder temporary;
    const fs::path &base = temporary.path;
    fs::path installer = base / "lumenar-install";
    fs::copy_file(program, installer);
    chmod(installer.c_str(), 0755);
    chmod(base.c_str(), 0755);
    ProgramOptions asNobody;
    asNobody.wrapper = { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };

    for (const PermissionCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path kit = base / "kit";
        fs::remove_all(kit);
        MakeKit(kit, 4, 2, 100 * 1000);
        fs::create_directory(kit / "LIB");
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(kit))
            lchown(entry.path().c_str(), nobody, nobody);
        lchown(kit.c_str(), nobody, nobody);
        KitState before = Capture(kit);
        chmod((kit / c.path).c_str(), c.broken);

        ProgramRun run = RunProgram(installer, kit, {}, asNobody);
        EXPECT_EQ(NotKept(kit, before), "");
        std::vector<std::string> stays = c.stays;
        std::sort(stays.begin(), stays.end());
        EXPECT_EQ(Stayed(kit), stays);
        EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
        EXPECT_EQ(Damage(kit, before), "");
        for (const std::string &name : stays) {
            char reason[160];
            snprintf(reason, sizeof reason, c.reason, name.find(".lib") != std::string::npos ? "LIB" : "INCLUDE");
            EXPECT_EQ(ReportedReason(run, name), reason) << name;
        }

        chmod((kit / c.path).c_str(), c.mended);
        ProgramRun again = RunProgram(installer, kit, {}, asNobody);
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
        EXPECT_EQ(Damage(kit, before), "");
    }
}

// A source that changes while the installer has it: appended to, replaced
// by a rename, or rewritten in place, either while its bytes are copied or
// after its copy got its name and before the source is deleted. strace
// stops the installer right after that call, the change is made, and then
// it goes on. The changed file must stay in the kit folder, reported, and a copy
// under a final name is a whole copy of what was there before the change.
// On a FUSE stick each copy is named right after its own flush, with no
// look at the source between, so there the check the copy makes of its
// source once its bytes are copied is all that keeps a stale copy from its
// name. (exFAT's driver: fusefat pads a file appended to.)
TEST(Faults, SourceChangedWhileMovedStaysAndIsReported)
{
    REQUIRE_COMMAND("strace");
    enum Change { APPENDED, REPLACED, REWRITTEN };
    struct ChangeCase {
        const char *name;
        Change change;
        const char *heldAfter; // the call after which the installer is held
        bool onStick;          // the kit on an exFAT image through exfat-fuse
    };
    static const ChangeCase cases[] = {
        { "appended to while copied", APPENDED, "copy_file_range", false },
        { "replaced while copied", REPLACED, "copy_file_range", false },
        { "rewritten in place while copied", REWRITTEN, "copy_file_range", false },
        { "appended to after the copy was named", APPENDED, "linkat", false },
        { "replaced after the copy was named", REPLACED, "linkat", false },
        { "appended to while copied on an exFAT stick", APPENDED, "copy_file_range", true },
    };
    const std::string original = Content("big.h", 3 << 20);
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        RemovedFolder folder;
        fs::path kit = folder.path;
        MountedImage stick;
        if (c.onStick) {
            kit = folder.path / "stick";
            fs::create_directory(kit);
            REQUIRE_MOUNTED(MountImage(ImageKind::ExFat, 64, kit, &stick, folder.path));
        }
        WriteFile(kit / "big.h", original);
        std::string changed = original;
        auto change = [&]() {
            if (c.change == APPENDED) {
                changed += "appended lines\n";
                std::ofstream(kit / "big.h", std::ios::binary | std::ios::app) << "appended lines\n";
            } else if (c.change == REPLACED) {
                changed = "a new big.h";
                WriteFile(kit / "new.tmp", changed);
                fs::rename(kit / "new.tmp", kit / "big.h");
            } else {
                changed[0] = (char)~changed[0];
                int fd = open((kit / "big.h").c_str(), O_WRONLY);
                ASSERT_EQ(pwrite(fd, changed.data(), 1, 0), 1);
                close(fd);
            }
        };
        bool held = false;
        ProgramRun run = RunHeldAfterCall(program, kit, c.heldAfter, 1, change, &held, traced);
        ASSERT_TRUE(held) << "the run made no " << c.heldAfter << " call to be held after";

        EXPECT_TRUE(SameBytes(kit / "big.h", changed)) << "the changed file did not stay";
        EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
        EXPECT_EQ(run.status, 1) << run.output;
        if (fs::exists(kit / "INCLUDE" / "big.h")) {
            EXPECT_TRUE(SameBytes(kit / "INCLUDE" / "big.h", original)) << "the copy is not the file as it was";
        }
        // A copy of a file that changed while it was copied is not named.
        if (c.change != REPLACED && std::string(c.heldAfter) == "copy_file_range") {
            EXPECT_FALSE(fs::exists(kit / "INCLUDE" / "big.h"));
        }
        EXPECT_EQ(FileNames(kit / "INCLUDE").size(), fs::exists(kit / "INCLUDE" / "big.h") ? 1u : 0u);
    }
}

// A kit file appended to after its copy was written and the batch flushed,
// before the copy is named: the copy is not named, so that an older file
// under that name stays and no stale copy takes a free one; the kit file
// stays, reported as changed. strace stops the installer at the batch's
// flush of its copies, once every copy is written and before any is named:
// on ext4 with its journal that is the first wait for a copy's data (the
// flush first starts each copy's write-out, one call each, and the journal
// is committed only with the names). The test appends once it sees
// the stop, and lets it go on.
TEST(Faults, SourceAppendedBeforeItsCopyIsNamedIsNotNamed)
{
    REQUIRE_COMMAND("strace");
    RemovedFolder base;
    fs::path kit = base.path / "kit";
    fs::create_directory(kit);
    MountedImage disk;
    REQUIRE_MOUNTED(MountImage(ImageKind::Ext4, 64, kit, &disk));
    fs::create_directory(kit / "INCLUDE");
    WriteFile(kit / "INCLUDE" / "growing.h", "an older growing.h");
    WriteFile(kit / "growing.h", "the first lines\n");
    WriteFile(kit / "fresh.h", "a new header's first lines\n");
    WriteFile(kit / "steady.h", "a header nobody touches");

    // The batch's flush starts each copy's write-out, one call each, and
    // then waits for the first.
    const int copies = 3;
    bool appended = false;
    auto append = [&]() {
        std::ofstream(kit / "growing.h", std::ios::binary | std::ios::app) << "a line written later\n";
        std::ofstream(kit / "fresh.h", std::ios::binary | std::ios::app) << "a line written later\n";
        appended = true;
    };
    bool held = false;
    ProgramRun run = RunHeldAfterCall(program, kit, "sync_file_range", copies + 1, append, &held, traced);
    ASSERT_TRUE(appended) << "the installer was never stopped at a flush";

    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "growing.h"), "an older growing.h") << "a stale copy replaced the older file";
    EXPECT_FALSE(fs::exists(kit / "INCLUDE" / "fresh.h")) << "a stale copy took the free name";
    EXPECT_EQ(ReadFile(kit / "growing.h"), "the first lines\na line written later\n");
    EXPECT_EQ(ReadFile(kit / "fresh.h"), "a new header's first lines\na line written later\n");
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "steady.h"), "a header nobody touches");
    EXPECT_EQ(Stayed(kit), (std::vector<std::string>{ "fresh.h", "growing.h" }));
    EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
    EXPECT_EQ(ReportedReason(run, "growing.h"), "it changed while it was being moved") << run.output;
    EXPECT_EQ(ReportedReason(run, "fresh.h"), "it changed while it was being moved") << run.output;
    EXPECT_EQ(run.status, 1) << run.output;
}

// A low limit on open files (64, soft and hard) keeps the batches whole:
// the copies are held closed under temporary names, and each batch is
// flushed a few times, not once per file. The flushes are counted in a
// trace; everything is moved. On the local disk and on ext4 with its
// journal, whose flushes differ.
TEST(Faults, LowOpenFileLimitKeepsBatchesWhole)
{
    REQUIRE_COMMAND("strace");
    static const FolderPlace places[] = { { "the local disk", PlaceKind::LocalDisk },
                                          { "an ext4 image", PlaceKind::Image, ImageKind::Ext4, 128 } };
    const int headers = 3000;
    // Headers go into one folder, 1,024 to a batch under temporary names; a
    // batch is flushed twice at most (its copies and its names, each a
    // syncfs and a folder's fsync at most), its record of deletes once
    // (an fsync) and the kit folder twice (before and after the deletes,
    // each a syncfs and a folder's fsync at most), and the kit folder once
    // more at the end.
    const int batches = (headers + 1023) / 1024;
    const int mostFlushes = batches * 9 + 2;
    for (const FolderPlace &place : places) {
        SCOPED_TRACE(place.name);
        RemovedFolder base;
        fs::path kit = base.path / "kit";
        MountedImage disk;
        REQUIRE_MOUNTED(PlaceFolder(place, kit, &disk));
        for (int i = 0; i < headers; i++)
            WriteFile(kit / ("header" + std::to_string(i) + ".h"), Content("header" + std::to_string(i), 100 + i % 900));
        KitState before = Capture(kit);
        fs::path trace = base.path / "trace";
        std::vector<std::string> arguments = { "-f", "-qq", "-o", trace.string(), "-e", "trace=syncfs,fsync,fdatasync", program };
        ProgramRun run = RunProgram("strace", kit, arguments, WithOpenFileLimit(64));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
        EXPECT_EQ(Damage(kit, before), "");
        EXPECT_EQ(FileNames(kit / "INCLUDE").size(), (size_t)headers);
        int flushes = 0;
        std::istringstream lines(ReadFile(trace));
        std::string line;
        while (std::getline(lines, line))
            flushes += line.find('(') != std::string::npos;
        EXPECT_LE(flushes, mostFlushes) << ReadFile(trace).substr(0, 2000);
    }
}

// On ext4 with its journal every change is replayed in order, so a batch
// needs one commit: the target folder's fsync after the names, which holds
// the copies' data waited for before it. Neither the copies, nor the record
// of deletes, nor the kit folder between batches is flushed by itself, and
// nothing flushes the whole file system (which would force out other
// programs' unsaved data). The order of every delete after its copy's data,
// name and folder flush is checked on the same run.
TEST(Faults, OneJournalCommitsOnceABatch)
{
    REQUIRE_COMMAND("strace");
    RemovedFolder base;
    fs::path kit = base.path / "kit";
    fs::create_directory(kit);
    MountedImage disk;
    REQUIRE_MOUNTED(MountImage(ImageKind::Ext4, 128, kit, &disk));
    // Two full batches of headers and a short one, and one of libraries:
    // with 1,088 open files a batch holds 1,024 copies.
    const int headers = 2 * 1024 + 52;
    MakeKit(kit, headers, 2, 100 * 1000);
    const int batches = 3 + 1;
    KitState before = Capture(kit);
    std::set<std::string> sources;
    for (const std::string &name : FileNames(kit))
        if (IsKitFile(name))
            sources.insert(name);
    fs::path log = base.path / "log";
    std::vector<std::string> arguments = LoggedCalls(log);
    arguments.push_back(program);
    ProgramRun run = RunProgram("strace", kit, arguments, WithOpenFileLimit(1088));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
    EXPECT_EQ(Damage(kit, before), "");
    std::vector<LoggedCall> calls = ReadCallLog(log);
    EXPECT_EQ(ProtocolOrderFaults(calls, kit, sources), "");
    int commits = 0, wholeFileSystem = 0;
    for (const LoggedCall &call : calls) {
        commits += call.call == "fsync" || call.call == "fdatasync";
        wholeFileSystem += call.call == "syncfs";
    }
    EXPECT_EQ(wholeFileSystem, 0);
    // One a batch and the kit folder's last flush.
    EXPECT_LE(commits, batches + 1);
}

// On ext4 with its journal a batch's flush starts the write-out of each
// copy it holds open, then waits for each; either call failing keeps the
// whole batch in the kit, reported with the error, and names no copy. The
// kit's copies make the first calls of the run: the write-outs, then the
// waits.
TEST(Faults, FailedWriteOutOnOneJournalKeepsTheBatch)
{
    REQUIRE_COMMAND("strace");
    const int headers = 4;
    const struct {
        const char *call;
        int when;
    } failures[] = { { "the first write-out", 1 }, { "the last write-out", headers }, { "the first wait", headers + 1 } };
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.call);
        RemovedFolder base;
        fs::path kit = base.path / "kit";
        fs::create_directory(kit);
        MountedImage disk;
        REQUIRE_MOUNTED(MountImage(ImageKind::Ext4, 64, kit, &disk));
        MakeKit(kit, headers, 0, 0);
        KitState before = Capture(kit);
        std::vector<std::string> arguments = { "-f", "-qq", "-o", (base.path / "trace").string(), "-e",
                                               "trace=sync_file_range", "-e",
                                               "inject=sync_file_range:error=EIO:when=" + std::to_string(failure.when),
                                               program };
        ProgramRun run = RunProgram("strace", kit, arguments, traced);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(Damage(kit, before), "");
        std::vector<std::string> stayed = Stayed(kit);
        EXPECT_EQ(stayed.size(), (size_t)headers) << run.output;
        EXPECT_EQ(ReportProblems(run, stayed), "");
        for (const std::string &name : stayed)
            EXPECT_TRUE(IsReasonOfAStep(ReportedReason(run, name), strerror(EIO), "INCLUDE")) << run.output;
        // No copy took a name: the older file stays, a free name stays free.
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / "header0.h"), "an older header0.h");
        EXPECT_FALSE(fs::exists(kit / "INCLUDE" / "header1.h"));
    }
}

// The temporaries in a kit folder and its INCLUDE and LIB.
static std::string Temporaries(const fs::path &kit)
{
    std::string found;
    for (const char *folder : { ".", "INCLUDE", "LIB" }) {
        std::error_code error;
        for (const fs::directory_entry &entry : fs::directory_iterator(kit / folder, error))
            if (entry.path().filename().string().rfind(".lumenar-", 0) == 0)
                found += std::string(folder) + "/" + entry.path().filename().string() + "\n";
    }
    return found;
}

// The installer stopped at each step of its move, on the local disk (the
// copies unnamed until they are named; an older file replaced through a
// temporary name) and on a FAT32 stick (every copy under a temporary name
// first, each flushed by itself): killed, the kit loses nothing and holds
// no partial file under a final name; interrupted (SIGINT, SIGTERM), it
// also leaves no temporary behind; and a run after either finishes the job
// and leaves no temporary either.
TEST(Faults, StoppedAtEachStepLosesNothing)
{
    REQUIRE_COMMAND("strace");
    static const FolderPlace places[] = { { "the local disk", PlaceKind::LocalDisk },
                                          { "a FAT32 stick", PlaceKind::Image, ImageKind::Fat32, 64 } };
    auto makeKit = [](const fs::path &kit) {
        fs::remove_all(kit / "INCLUDE");
        fs::remove_all(kit / "LIB");
        for (const std::string &name : FileNames(kit))
            fs::remove(kit / name);
        MakeKit(kit, 6, 2, 200 * 1000);
    };
    for (const FolderPlace &place : places) {
        SCOPED_TRACE(place.name);
        RemovedFolder base;
        fs::path kit = base.path / "kit";
        MountedImage stick;
        REQUIRE_MOUNTED(PlaceFolder(place, kit, &stick));
        fs::path log = base.path / "log";
        std::vector<std::string> arguments = LoggedCalls(log);
        makeKit(kit);
        KitState before = Capture(kit);
        std::vector<std::string> whole = arguments;
        whole.push_back(program);
        ASSERT_EQ(RunProgram("strace", kit, whole, traced).status, 0);
        std::vector<LoggedCall> calls = ReadCallLog(log);
        std::map<std::string, std::string> expected = ReadTree(kit);

        int stepIndex = 0;
        for (size_t stepNumber = 0; stepNumber < moveStepCount; stepNumber++) {
            const MoveStep &step = moveSteps[stepNumber];
            size_t index = step.find(calls, before);
            ASSERT_LT(index, calls.size()) << "a run has no step " << step.name;
            CallStep at = StepAt(calls, index);
            const char *interrupt = stepIndex++ % 2 ? "SIGTERM" : "SIGINT";
            for (const char *signalName : { "SIGKILL", interrupt }) {
                SCOPED_TRACE(std::string(signalName) + " " + step.name + ", at " + at.call + " " + std::to_string(at.when));
                makeKit(kit);
                KitState kitBefore = Capture(kit);
                std::vector<std::string> stopped = arguments;
                stopped.insert(stopped.end(), { "-e", "inject=" + at.call + ":signal=" + signalName + ":when=" +
                                                          std::to_string(at.when), program });
                ProgramRun run = RunProgram("strace", kit, stopped, traced);
                bool killed = std::string(signalName) == "SIGKILL";
                int signalNumber = killed ? SIGKILL : std::string(signalName) == "SIGINT" ? SIGINT : SIGTERM;
                ASSERT_EQ(run.status, 128 + signalNumber) << "the run did not end at the step\n" << run.output;
                if (!killed) {
                    EXPECT_EQ(Temporaries(kit), "");
                }
                if (place.kind == PlaceKind::LocalDisk) {
                    EXPECT_EQ(NotKept(kit, kitBefore), "");
                }
                ASSERT_EQ(Damage(kit, kitBefore), "");

                ProgramRun again = RunProgram(program, kit);
                EXPECT_EQ(again.status, 0) << again.output;
                EXPECT_EQ(Temporaries(kit), "");
                EXPECT_EQ(Damage(kit, kitBefore), "");
                ASSERT_TRUE(ReadTree(kit) == expected) << "the run after the stop did not finish the job";
            }
        }
    }
}

// Runs build on a small kit made in kit, logged into log, and gives what
// the log shows out of the move's order.
static std::string OrderFaultsOfARun(const char *build, const fs::path &kit, const fs::path &log, ProgramRun *run)
{
    MakeKit(kit, 6, 2, 200 * 1000);
    std::set<std::string> sources;
    for (const std::string &name : FileNames(kit))
        if (IsKitFile(name))
            sources.insert(name);
    std::vector<std::string> arguments = LoggedCalls(log);
    arguments.push_back(build);
    *run = RunProgram("strace", kit, arguments, traced);
    return ProtocolOrderFaults(ReadCallLog(log), kit, sources);
}

// The order of the move's calls that a power cut cannot break, read from
// the log of a run, on the local disk (one flush of the file system for
// the copies, one for their names) and on a FAT32 stick (each copy and its
// folder flushed by themselves): each source is deleted only after its
// copy's data and then its name were flushed, and the report comes only
// after the deletes were flushed. On ext4 no power cut shows a missing
// flush of the names, since its journal keeps them in order.
TEST(Faults, EachDeleteFollowsTheFlushesOfItsCopy)
{
    REQUIRE_COMMAND("strace");
    static const FolderPlace places[] = { { "the local disk", PlaceKind::LocalDisk },
                                          { "a FAT32 stick", PlaceKind::Image, ImageKind::Fat32, 64 } };
    for (const FolderPlace &place : places) {
        SCOPED_TRACE(place.name);
        RemovedFolder base;
        fs::path kit = base.path / "kit";
        MountedImage stick;
        REQUIRE_MOUNTED(PlaceFolder(place, kit, &stick));
        ProgramRun run;
        std::string faults = OrderFaultsOfARun(program, kit, base.path / "log", &run);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(faults, "");
    }
}

// The check above sees a flush left out: two builds of the program that
// each skip one (tests/dropped_flush.cpp) move everything and report
// success, and only the order of their calls tells them from the program.
// They run on ext4 with its journal, where no other flush of the batch
// makes up for the one left out (where the whole file system is flushed,
// the record's flush of the kit folder puts the names on the disk too).
TEST(Faults, TheOrderCheckSeesAFlushLeftOut)
{
    static const FolderPlace journal = { "an ext4 image", PlaceKind::Image, ImageKind::Ext4, 64 };
    REQUIRE_COMMAND("strace");
    static const struct {
        const char *program;
        const char *fault;
    } builds[] = {
        { LUMENAR_PROGRAM_WITHOUT_NAMES_FLUSH, "was flushed after its copy's name" },
        { LUMENAR_PROGRAM_WITHOUT_LAST_KIT_FLUSH,
          "the report was written before the kit folder was flushed after its deletes" },
    };
    for (const auto &build : builds) {
        SCOPED_TRACE(build.program);
        RemovedFolder base;
        fs::path kit = base.path / "kit";
        MountedImage disk;
        REQUIRE_MOUNTED(PlaceFolder(journal, kit, &disk));
        ProgramRun run;
        std::string faults = OrderFaultsOfARun(build.program, kit, base.path / "log", &run);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("Lumenar successfully installed!"), std::string::npos) << run.output;
        EXPECT_NE(faults.find(build.fault), std::string::npos) << faults;
    }
}

// Kit files whose names differ only in case, moved into an INCLUDE that is
// a FAT32 or exFAT stick, which takes them for one name: the first one's
// copy is never replaced by another's; those stay in the kit folder,
// reported. A header that replaces its older copy of the same name still
// does. The twins once with the time they were written, and once with a
// time that FAT cannot hold (before 1980, as archives without times give),
// so that the twin found in INCLUDE has another time than its source.
// Through FUSE (fusefat, exfat-fuse) a file has another inode number under
// each name it is looked up by, so the installer cannot know its copy by
// its identity there; this shows that it knows it by its name instead.
TEST(Faults, CaseTwinsIntoAFatIncludeStayAndAreReported)
{
    for (auto [kind, kitTime] : { std::pair{ ImageKind::Fat32, (time_t)0 }, std::pair{ ImageKind::Fat32, (time_t)1 },
                                  std::pair{ ImageKind::ExFat, (time_t)0 }, std::pair{ ImageKind::ExFat, (time_t)1 } }) {
        SCOPED_TRACE(std::string(ImageKindName(kind)) + (kitTime ? ", twins dated 1970" : ", twins dated now"));
        RemovedFolder kitFolder, imageFolder;
        const fs::path &kit = kitFolder.path;
        fs::create_directory(kit / "INCLUDE");
        MountedImage stick;
        REQUIRE_MOUNTED(MountImage(kind, 64, kit / "INCLUDE", &stick, imageFolder.path));
        WriteFile(kit / "INCLUDE" / "same.h", "an older same.h");
        const std::map<std::string, std::string> twins = {
            { "Twin.h", "first twin" }, { "twin.h", "second twin" }, { "TWIN.H", "third twin" } };
        for (const auto &[name, bytes] : twins) {
            WriteFile(kit / name, bytes);
            if (kitTime) {
                struct timespec times[2] = { { kitTime, 0 }, { kitTime, 0 } };
                ASSERT_EQ(utimensat(AT_FDCWD, (kit / name).c_str(), times, 0), 0);
            }
        }
        WriteFile(kit / "same.h", "the new same.h");
        WriteFile(kit / "alone.h", "no twin");
        KitState before = Capture(kit);

        ProgramRun run = RunProgram(program, kit);
        EXPECT_EQ(Damage(kit, before), "");
        EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
        std::vector<std::string> stayed = Stayed(kit);
        EXPECT_EQ(stayed.size(), 2u) << run.output;
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> moved = FileNames(kit / "INCLUDE");
        ASSERT_EQ(moved.size(), 3u);
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / "same.h"), "the new same.h");
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / "alone.h"), "no twin");
        // The twin in INCLUDE is whole and is the one that left the kit folder.
        for (const std::string &name : moved) {
            if (!twins.count(name))
                continue;
            EXPECT_EQ(ReadFile(kit / "INCLUDE" / name), twins.at(name));
            EXPECT_FALSE(fs::exists(kit / name));
        }
    }
}

// On a folder that tells case apart, an older file in INCLUDE from before
// the run is replaced by the kit file of its very name, even when another
// kit file's copy, just made, has a name like it (the same letters in
// another case, or other letters beyond ASCII in the same places) and the
// same size and time, as files unpacked from one archive have. A record
// that told this run's copies by such a loose form of the name, the size
// and the time took the older file for a copy and kept the kit file back.
TEST(Faults, OlderFilesNamedLikeThisRunsCopiesAreReplaced)
{
    RemovedFolder kitFolder;
    const fs::path &kit = kitFolder.path;
    fs::create_directory(kit / "INCLUDE");
    const struct timespec archiveTime[2] = { { 1614834368, 0 }, { 1614834368, 0 } };
    // Both names of each pair are in the kit and, older, in INCLUDE, so that
    // whichever moves first, the second finds its older namesake.
    const char *const names[] = { "lumenar.h", "LUMENAR.H", "\xc3\xa4rger.h", "\xc3\xb6rger.h" };
    for (const char *name : names) {
        WriteFile(kit / "INCLUDE" / name, std::string("older ") + name);
        WriteFile(kit / name, std::string("newer ") + name);
        ASSERT_EQ(utimensat(AT_FDCWD, (kit / "INCLUDE" / name).c_str(), archiveTime, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (kit / name).c_str(), archiveTime, 0), 0);
    }
    if (fs::exists(kit / "lumenar.H"))
        CANNOT_RUN("the temporary folder does not tell case apart");
    KitState before = Capture(kit);

    ProgramRun run = RunProgram(program, kit);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Damage(kit, before), "");
    EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
    for (const char *name : names)
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / name), std::string("newer ") + name) << name;
}

// Through FUSE (fusefat here) a file's inode number is the one the kernel
// gave the name it was looked up by, and a new one once the kernel forgot
// the file. Here the kernel forgets all it can (drop_caches) while strace
// holds the run after the first twin's move, before the second twin's copy
// is named: the first one's copy is still known as this run's, and the
// second twin stays, reported. The step is found in the log of a run on a
// stick made the same way.
TEST(Faults, ACopyOnFatIsKnownAfterTheKernelForgotIt)
{
    REQUIRE_COMMAND("strace");
    if (access("/proc/sys/vm/drop_caches", W_OK) != 0)
        CANNOT_RUN("the kernel's caches cannot be dropped here (needs root)");
    const std::map<std::string, std::string> twins = { { "Twin.h", "first twin" }, { "TWIN.H", "second twin" } };
    std::set<std::string> sources;
    for (const auto &[name, bytes] : twins)
        sources.insert(name);
    auto makeKit = [&](const fs::path &kit, const fs::path &images, MountedImage *stick) {
        fs::create_directory(kit / "INCLUDE");
        std::string why = MountImage(ImageKind::Fat32, 64, kit / "INCLUDE", stick, images);
        for (const auto &[name, bytes] : twins)
            WriteFile(kit / name, bytes);
        return why;
    };
    CallStep firstMoved{ "", 0 };
    {
        RemovedFolder kitFolder, imageFolder;
        MountedImage stick;
        REQUIRE_MOUNTED(makeKit(kitFolder.path, imageFolder.path, &stick));
        fs::path log = imageFolder.path / "log";
        std::vector<std::string> arguments = LoggedCalls(log);
        arguments.push_back(program);
        RunProgram("strace", kitFolder.path, arguments, traced);
        std::vector<LoggedCall> calls = ReadCallLog(log);
        for (size_t i = 0; i < calls.size() && firstMoved.when == 0; i++)
            if (!SourceDeleted(calls[i], sources).empty())
                firstMoved = StepAt(calls, i);
        ASSERT_NE(firstMoved.when, 0) << "no twin left the kit folder";
    }
    RemovedFolder kitFolder, imageFolder;
    const fs::path &kit = kitFolder.path;
    MountedImage stick;
    REQUIRE_MOUNTED(makeKit(kit, imageFolder.path, &stick));
    KitState before = Capture(kit);

    std::string named;
    struct stat held = {}, forgotten = {};
    auto forget = [&]() {
        for (const std::string &name : FileNames(kit / "INCLUDE"))
            named = name;
        if (named.empty() || stat((kit / "INCLUDE" / named).c_str(), &held) != 0)
            return;
        sync();
        std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
        stat((kit / "INCLUDE" / named).c_str(), &forgotten);
    };
    bool stopped = false;
    ProgramRun run = RunHeldAfterCall(program, kit, firstMoved.call, firstMoved.when, forget, &stopped, traced);

    ASSERT_TRUE(stopped) << "the run made no " << firstMoved.when << "th " << firstMoved.call;
    ASSERT_FALSE(named.empty()) << "the run was not held after the first copy got its name";
    EXPECT_NE(held.st_ino, forgotten.st_ino) << "the copy kept its inode number; the case shows nothing here";
    EXPECT_EQ(Damage(kit, before), "");
    EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
    EXPECT_EQ(Stayed(kit).size(), 1u) << run.output;
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(FileNames(kit / "INCLUDE"), std::vector<std::string>{ named });
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / named), twins.at(named));
}

// A kit unpacked from an archive made with a fixed date has one time on
// every file, and here one size too. Installed a second time over the
// first onto a FAT32 or exFAT stick (through FUSE, where files have no
// lasting number), it replaces every older file; a twin pair, of the same
// size and time, is still refused. And nothing is written to a file to
// tell this run's copies from older ones: every modification time the run
// sets (traced by strace) is the kit's own, so a run killed at any moment
// cannot leave a wrong time behind. A check that moved a copy's time to
// see whether it showed through another name wrote others.
TEST(Faults, ReinstallOntoFatOfOneTimeReplacesOlderFilesAndWritesNoOtherTime)
{
    REQUIRE_COMMAND("strace");
    const time_t archiveTime = 1614834368;
    for (ImageKind kind : { ImageKind::Fat32, ImageKind::ExFat }) {
        SCOPED_TRACE(ImageKindName(kind));
        RemovedFolder kitFolder, imageFolder;
        const fs::path &kit = kitFolder.path;
        fs::create_directory(kit / "INCLUDE");
        MountedImage stick;
        REQUIRE_MOUNTED(MountImage(kind, 64, kit / "INCLUDE", &stick, imageFolder.path));
        auto makeKit = [&](const std::string &run, bool twins) {
            std::vector<std::string> names;
            for (int i = 0; i < 40; i++)
                names.push_back("header" + std::to_string(100 + i) + ".h");
            if (twins)
                names.insert(names.end(), { "Twin.h", "TWIN.H" });
            for (const std::string &name : names) {
                std::string bytes = run + " run of " + name;
                WriteFile(kit / name, bytes + std::string(40 - bytes.size(), '.'));
                const struct timespec times[2] = { { archiveTime, 0 }, { archiveTime, 0 } };
                ASSERT_EQ(utimensat(AT_FDCWD, (kit / name).c_str(), times, 0), 0);
            }
        };
        makeKit("first ", false);
        ProgramRun first = RunProgram(program, kit);
        ASSERT_EQ(first.status, 0) << first.output;

        makeKit("second", true);
        KitState before = Capture(kit);
        fs::path trace = imageFolder.path / "times.trace";
        std::vector<std::string> arguments = { "-f", "-qq", "-o", trace.string(), "-e", "trace=utimensat", program };
        ProgramRun run = RunProgram("strace", kit, arguments, traced);
        EXPECT_EQ(Damage(kit, before), "");
        EXPECT_EQ(ReportProblems(run, Stayed(kit)), "");
        std::vector<std::string> stayed = Stayed(kit);
        ASSERT_EQ(stayed.size(), 1u) << run.output;
        EXPECT_TRUE(stayed[0] == "Twin.h" || stayed[0] == "TWIN.H") << stayed[0];
        EXPECT_EQ(run.status, 1);
        for (int i = 0; i < 40; i++) {
            std::string name = "header" + std::to_string(100 + i) + ".h";
            EXPECT_EQ(ReadFile(kit / "INCLUDE" / name).substr(0, 6), "second") << name;
        }
        for (const std::string &name : FileNames(kit / "INCLUDE")) {
            struct stat status;
            ASSERT_EQ(stat((kit / "INCLUDE" / name).c_str(), &status), 0);
            EXPECT_EQ(status.st_mtime, archiveTime) << name;
        }
        std::ifstream lines(trace);
        std::string line;
        int calls = 0;
        while (std::getline(lines, line)) {
            if (line.find("utimensat(") == std::string::npos)
                continue;
            calls++;
            // The second of the two times is the modification time.
            size_t at = line.find("tv_sec=", line.find("tv_sec=") + 1);
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_EQ(atoll(line.c_str() + at + 7), (long long)archiveTime) << line;
        }
        EXPECT_GT(calls, 0) << "strace saw no time set; the check shows nothing";
    }
}

// A kit on a FAT32 or exFAT stick through FUSE, whose sources get new
// inode numbers once the kernel forgot them: the run is held after the
// first copy's name was given, before its source's delete, while the
// kernel forgets all it can. The source is still taken for the file that
// was copied, since it has not changed, and every kit file is moved.
TEST(Faults, SourcesOnAStickMoveAfterTheKernelForgotThem)
{
    REQUIRE_COMMAND("strace");
    if (access("/proc/sys/vm/drop_caches", W_OK) != 0)
        CANNOT_RUN("the kernel's caches cannot be dropped here (needs root)");
    for (ImageKind kind : { ImageKind::Fat32, ImageKind::ExFat }) {
        SCOPED_TRACE(ImageKindName(kind));
        CallStep firstNamed{ "", 0 };
        for (bool reference : { true, false }) {
            RemovedFolder base;
            fs::path kit = base.path / "kit";
            fs::create_directory(kit);
            MountedImage stick;
            REQUIRE_MOUNTED(MountImage(kind, 64, kit, &stick));
            for (const char *name : { "one.h", "two.h", "three.lib" })
                WriteFile(kit / name, Content(name, 40 * 1000));
            KitState before = Capture(kit);
            if (reference) {
                std::vector<std::string> arguments = LoggedCalls(base.path / "log");
                arguments.push_back(program);
                ASSERT_EQ(RunProgram("strace", kit, arguments, traced).status, 0);
                std::vector<LoggedCall> calls = ReadCallLog(base.path / "log");
                for (size_t i = 0; i < calls.size() && firstNamed.when == 0; i++)
                    if (!FinalNameGiven(calls[i]).empty())
                        firstNamed = StepAt(calls, i);
                ASSERT_NE(firstNamed.when, 0) << "no copy was named";
                continue;
            }
            // The file the run holds open at that moment keeps its number;
            // the others, which the run has yet to delete, get new ones.
            int renumbered = 0;
            auto forget = [&]() {
                std::map<std::string, ino_t> seen;
                for (const char *name : { "one.h", "two.h", "three.lib" }) {
                    struct stat status;
                    if (stat((kit / name).c_str(), &status) == 0)
                        seen[name] = status.st_ino;
                }
                sync();
                std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
                for (const auto &[name, inode] : seen) {
                    struct stat status;
                    renumbered += stat((kit / name).c_str(), &status) == 0 && status.st_ino != inode;
                }
            };
            bool held = false;
            ProgramRun run = RunHeldAfterCall(program, kit, firstNamed.call, firstNamed.when, forget, &held, traced);
            ASSERT_TRUE(held) << "the run made no " << firstNamed.when << "th " << firstNamed.call;
            EXPECT_GT(renumbered, 0) << "no source got another inode number; the case shows nothing here";
            EXPECT_EQ(Damage(kit, before), "");
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
        }
    }
}
