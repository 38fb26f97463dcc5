// The installer as a process on real file systems, each made in an image
// file and mounted for the test: FAT32 and exFAT (as on USB sticks and
// memory cards, through FUSE), NTFS (ntfs-3g), btrfs and xfs (where copies
// are reflinks), ext4, tmpfs, and overlayfs with the kit in its lower layer
// (a container's file system). On each, a kit with older targets and a
// file of a few megabytes is sorted with nothing lost and nothing left
// behind. On FAT32 and exFAT the installer is also killed at each step of
// its move, and the disk is full.
//
// Needs root, FUSE and loop devices; without them the tests are skipped,
// except under CI=true, where they fail. The mounts live in one work
// folder (LUMENAR_MOUNT_WORK when the test's wrapper script sets it, so
// that the script's trap can clear whatever a crash left mounted).
#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <signal.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit_checks.h"
#include "system_call_log.h"

static const char program[] = LUMENAR_PROGRAM;
static const char success[] = "lumenar-install: Lumenar successfully installed!\n";

struct FileSystem {
    const char *name;
    const char *tools;    // commands it needs, separated by spaces
    bool fuse;            // mounted through FUSE
    bool loop;            // mounted on a loop device
    const char *make;     // makes it in $IMAGE (a shell command)
    const char *mount;    // mounts it at $MOUNT
    bool kitInLowerLayer; // the kit is made in $WORK/lower before the mount
};

// FUSE mounts where the kernel keeps no names or attributes of its own for
// a while: every check then reads what the file system holds, not what the
// kernel remembers from before a rename.
#define FRESH "attr_timeout=0,entry_timeout=0,negative_timeout=0"

static const FileSystem fileSystems[] = {
    { "FAT32", "mkfs.vfat fusefat", true, false,
      "truncate -s 64M \"$IMAGE\" && mkfs.vfat -F 32 \"$IMAGE\"",
      "fusefat -o rw+," FRESH " \"$IMAGE\" \"$MOUNT\"", false },
    { "exFAT", "mkfs.exfat mount.exfat-fuse losetup", true, true,
      "truncate -s 64M \"$IMAGE\" && mkfs.exfat \"$IMAGE\"",
      "device=$(losetup -f --show \"$IMAGE\") && mount.exfat-fuse -o " FRESH " \"$device\" \"$MOUNT\"", false },
    { "NTFS", "mkfs.ntfs ntfs-3g", true, false,
      "truncate -s 64M \"$IMAGE\" && mkfs.ntfs -F -f -q \"$IMAGE\"",
      "ntfs-3g -o " FRESH " \"$IMAGE\" \"$MOUNT\"", false },
    { "btrfs", "mkfs.btrfs losetup", false, true,
      "truncate -s 128M \"$IMAGE\" && mkfs.btrfs -q \"$IMAGE\"",
      "mount -o loop \"$IMAGE\" \"$MOUNT\"", false },
    { "xfs", "mkfs.xfs losetup", false, true,
      "truncate -s 320M \"$IMAGE\" && mkfs.xfs -q \"$IMAGE\"",
      "mount -o loop \"$IMAGE\" \"$MOUNT\"", false },
    { "ext4", "mkfs.ext4 losetup", false, true,
      "truncate -s 64M \"$IMAGE\" && mkfs.ext4 -q -F \"$IMAGE\"",
      "mount -o loop \"$IMAGE\" \"$MOUNT\"", false },
    { "tmpfs", "mount", false, false, "true",
      "mount -t tmpfs -o size=64m lumenar-test \"$MOUNT\"", false },
    { "overlayfs", "mount", false, false,
      "mkdir -p \"$WORK/lower\" \"$WORK/upper\" \"$WORK/work\"",
      "mount -t overlay lumenar-test -o \"lowerdir=$WORK/lower,upperdir=$WORK/upper,workdir=$WORK/work\" \"$MOUNT\"", true },
};

// FAT32 and exFAT, where links are missing and the faults are tried too,
// each with the number of small headers added to the kit that is killed.
struct KillCase {
    FileSystem fileSystem;
    int smallHeaders;
};
static const KillCase withoutLinks[] = { { fileSystems[0], 0 }, { fileSystems[1], 100 } };

// Test names and messages show the file system by its name.
void PrintTo(const FileSystem &fileSystem, std::ostream *out)
{
    *out << fileSystem.name;
}

// Runs a shell command with WORK, IMAGE and MOUNT set; gives its output
// and sets *ok. The output goes to a file, since a FUSE daemon that the
// command starts keeps it open.
static std::string Shell(const std::string &command, const fs::path &work, bool *ok = nullptr)
{
    setenv("WORK", work.c_str(), 1);
    setenv("IMAGE", (work / "image").c_str(), 1);
    setenv("MOUNT", (work / "mount").c_str(), 1);
    fs::path log = work / "shell.log";
    std::string line = "( " + command + " ) >\"" + log.string() + "\" 2>&1 </dev/null";
    int status = system(line.c_str());
    if (ok)
        *ok = status == 0;
    std::string output = ReadFile(log);
    fs::remove(log);
    return output;
}

static bool HaveCommand(const std::string &name)
{
    return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Why a file system cannot be tried here, or nothing when it can.
static std::string Unavailable(const FileSystem &fileSystem)
{
    if (geteuid() != 0)
        return "mounting needs root";
    if (fileSystem.fuse && access("/dev/fuse", R_OK | W_OK) != 0)
        return "no FUSE device (/dev/fuse)";
    if (fileSystem.loop && access("/dev/loop-control", R_OK | W_OK) != 0)
        return "no loop devices (/dev/loop-control)";
    std::istringstream tools(fileSystem.tools);
    std::string tool;
    while (tools >> tool)
        if (!HaveCommand(tool))
            return tool + " is missing";
    return "";
}

// A file system made and mounted in a work folder of its own, unmounted,
// its loop device detached and the folder removed when it goes.
struct Mounted {
    fs::path work;
    fs::path kit; // the kit folder on the mounted file system
    bool mounted = false;
    std::string problem; // why it could not be made or mounted

    Mounted(const FileSystem &fileSystem, const std::function<void(const fs::path &)> &makeKit)
    {
        const char *parent = getenv("LUMENAR_MOUNT_WORK");
        std::string pattern = (parent ? fs::path(parent) : fs::temp_directory_path()) / "fs-XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            problem = "no work folder";
            return;
        }
        work = pattern;
        fs::create_directory(work / "mount");
        bool ok;
        std::string output = Shell(fileSystem.make, work, &ok);
        if (!ok) {
            problem = "making " + std::string(fileSystem.name) + " failed: " + output;
            return;
        }
        if (fileSystem.kitInLowerLayer)
            makeKit(work / "lower" / "kit");
        output = Shell(fileSystem.mount, work, &ok);
        mounted = ok;
        if (!ok) {
            problem = "mounting " + std::string(fileSystem.name) + " failed: " + output;
            return;
        }
        kit = work / "mount" / "kit";
        if (!fileSystem.kitInLowerLayer)
            makeKit(kit);
    }

    ~Mounted()
    {
        if (work.empty())
            return;
        if (mounted)
            Shell("umount \"$MOUNT\" || umount -l \"$MOUNT\"", work);
        Shell("losetup -j \"$IMAGE\" -O NAME -n | xargs -r -n 1 losetup -d", work);
        std::error_code error;
        fs::remove_all(work, error);
    }
};

// Under CI a file system that cannot be tried fails the test; elsewhere
// it is skipped, saying why.
#define REQUIRE_TRIED(fileSystem, why)                                                         \
    do {                                                                                       \
        std::string why_ = (why);                                                              \
        if (!why_.empty()) {                                                                   \
            if (RunningInCi())                                                                 \
                FAIL() << (fileSystem).name << " cannot be tried: " << why_;                   \
            GTEST_SKIP() << (fileSystem).name << " cannot be tried: " << why_;                 \
        }                                                                                      \
    } while (0)

// Makes and mounts the file system with a kit on it, or ends the test.
#define MOUNT_WITH_KIT(disk, fileSystem, makeKit)                                              \
    REQUIRE_TRIED(fileSystem, Unavailable(fileSystem));                                        \
    Mounted disk(fileSystem, makeKit);                                                         \
    REQUIRE_TRIED(fileSystem, disk.problem)

// Every source file gets this modification time, which FAT's two-second
// steps hold exactly.
static const time_t kitTime = 1614834368; // 2021-03-04 05:06:08 UTC

static void SetKitTime(const fs::path &path)
{
    struct timespec times[2] = { { kitTime, 0 }, { kitTime, 0 } };
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Headers and libraries of mixed sizes, one library of 4 MB, older copies
// of a header and of the big library to replace, a file of INCLUDE that is
// not the kit's, and files that stay.
static void MakeKit(const fs::path &kit)
{
    fs::create_directories(kit / "INCLUDE");
    fs::create_directories(kit / "LIB");
    for (int i = 0; i < 40; i++) {
        std::string name = "header" + std::to_string(i) + (i % 9 == 4 ? ".H" : ".h");
        WriteFile(kit / name, Content(name, 100 + (i * 2477) % 20000));
    }
    for (int i = 0; i < 4; i++) {
        std::string name = "library" + std::to_string(i) + (i == 2 ? ".Lib" : ".lib");
        WriteFile(kit / name, Content(name, 50000 + i * 30011));
    }
    WriteFile(kit / "lumenar.lib", Content("lumenar.lib", 4 * 1000 * 1000));
    WriteFile(kit / "INCLUDE" / "header0.h", "an older header0.h");
    WriteFile(kit / "LIB" / "lumenar.lib", "an older lumenar.lib");
    WriteFile(kit / "INCLUDE" / "kept.h", "not part of the kit");
    WriteFile(kit / "readme.txt", "stays");
    WriteFile(kit / "notes.hpp", "stays too");
    for (const std::string &name : FileNames(kit))
        SetKitTime(kit / name);
}

// Small headers added to the kit that is killed, so that a run lasts long
// enough to be killed in the middle; exFAT through FUSE is quick, fusefat
// slow on a folder of many files.
static void AddSmallHeaders(const fs::path &kit, int count)
{
    for (int i = 0; i < count; i++) {
        std::string name = "small" + std::to_string(i) + ".h";
        WriteFile(kit / name, Content(name, 100 + i));
        SetKitTime(kit / name);
    }
}

// The tree a complete run leaves: the kit's headers in INCLUDE and its
// libraries in LIB, replacing older files of the same name; the rest
// where it was.
static std::map<std::string, std::string> SortedTree(const KitState &before)
{
    std::map<std::string, std::string> tree = { { "INCLUDE", "<folder>" }, { "LIB", "<folder>" } };
    for (const auto &[folder, files] : before.older)
        for (const auto &[name, bytes] : files)
            tree[folder + "/" + name] = bytes;
    for (const auto &[name, bytes] : before.sources) {
        if (!IsKitFile(name))
            tree[name] = bytes;
        else
            tree[(name.back() == 'h' || name.back() == 'H' ? "INCLUDE/" : "LIB/") + name] = bytes;
    }
    return tree;
}

// Copies whose modification time is not their source's, beyond the two
// seconds that FAT rounds to.
static std::string TimesNotKept(const fs::path &kit, const KitState &before)
{
    std::string wrong;
    for (const auto &[name, bytes] : before.sources) {
        if (!IsKitFile(name))
            continue;
        fs::path copy = kit / (name.back() == 'h' || name.back() == 'H' ? "INCLUDE" : "LIB") / name;
        struct stat status;
        if (stat(copy.c_str(), &status) == 0 && llabs((long long)status.st_mtime - kitTime) > 2)
            wrong += name + " (" + std::to_string((long long)status.st_mtime - kitTime) + " s off)\n";
    }
    return wrong;
}

class EveryFileSystem : public ::testing::TestWithParam<FileSystem> {};

TEST_P(EveryFileSystem, SortsAKitWithNothingLostAndNothingLeftBehind)
{
    const FileSystem &fileSystem = GetParam();
    MOUNT_WITH_KIT(disk, fileSystem, MakeKit);
    KitState before = Capture(disk.kit);

    ProgramRun run = RunProgram(program, disk.kit);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, success);
    EXPECT_EQ(Damage(disk.kit, before), "");
    EXPECT_TRUE(ReadTree(disk.kit) == SortedTree(before)) << "not sorted, or something was left behind";

    ProgramRun again = RunProgram(program, disk.kit);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(ReadTree(disk.kit) == SortedTree(before));
}

// Copies new and copies that replaced an older file alike.
TEST_P(EveryFileSystem, CopiesKeepTheirModificationTimes)
{
    const FileSystem &fileSystem = GetParam();
    MOUNT_WITH_KIT(disk, fileSystem, MakeKit);
    KitState before = Capture(disk.kit);
    ASSERT_EQ(RunProgram(program, disk.kit).status, 0);
    EXPECT_EQ(TimesNotKept(disk.kit, before), "");
}

INSTANTIATE_TEST_SUITE_P(Matrix, EveryFileSystem, ::testing::ValuesIn(fileSystems),
                         [](const ::testing::TestParamInfo<FileSystem> &info) { return std::string(info.param.name); });

class FileSystemWithoutLinks : public ::testing::TestWithParam<KillCase> {};

void PrintTo(const KillCase &killCase, std::ostream *out)
{
    *out << killCase.fileSystem.name;
}

TEST_P(FileSystemWithoutLinks, KilledAtEachStepThenRunAgainConverges)
{
    const FileSystem &fileSystem = GetParam().fileSystem;
    auto makeKit = [](const fs::path &kit) {
        MakeKit(kit);
        AddSmallHeaders(kit, GetParam().smallHeaders);
    };
    MOUNT_WITH_KIT(disk, fileSystem, makeKit);
    KitState before = Capture(disk.kit);
    const std::map<std::string, std::string> expected = SortedTree(before);

    // The steps of the move, from the log of a whole run; each kill comes
    // on entry to a step's call, whatever the machine's speed.
    REQUIRE_TRIED(fileSystem, system("command -v strace >/dev/null 2>&1") == 0 ? "" : "strace is missing");
    fs::remove_all(disk.kit);
    makeKit(disk.kit);
    fs::path log = disk.work / "calls";
    std::vector<std::string> logged = LoggedCalls(log);
    std::vector<std::string> whole = logged;
    whole.push_back(program);
    ProgramOptions traced;
    traced.environment = { "ASAN_OPTIONS=detect_leaks=0" };
    ASSERT_EQ(RunProgram("strace", disk.kit, whole, traced).status, 0);
    std::vector<LoggedCall> calls = ReadCallLog(log);

    for (size_t stepNumber = 0; stepNumber < moveStepCount; stepNumber++) {
        const MoveStep &step = moveSteps[stepNumber];
        size_t index = step.find(calls, before);
        ASSERT_LT(index, calls.size()) << "a run has no step " << step.name;
        CallStep at = StepAt(calls, index);
        std::string when = std::string(step.name) + " (" + at.call + " " + std::to_string(at.when) + ")";
        fs::remove_all(disk.kit);
        makeKit(disk.kit);
        std::vector<std::string> killing = logged;
        killing.insert(killing.end(), { "-e", "inject=" + at.call + ":signal=SIGKILL:when=" + std::to_string(at.when),
                                        program });
        ProgramRun killed = RunProgram("strace", disk.kit, killing, traced);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << "the run did not end " << when << "\n" << killed.output;
        ASSERT_EQ(Damage(disk.kit, before), "") << "killed " << when;

        ProgramRun again = RunProgram(program, disk.kit);
        EXPECT_EQ(again.status, 0) << again.output;
        ASSERT_TRUE(ReadTree(disk.kit) == expected) << "the run after a kill " << when << " did not finish the job";
    }
}

// A library of 3 MB and a header, with 1 MB left on the disk.
static void MakeFullDiskKit(const fs::path &kit)
{
    fs::create_directories(kit / "LIB");
    WriteFile(kit / "LIB" / "big.lib", "older bytes");
    WriteFile(kit / "big.lib", Content("big.lib", 3 * 1000 * 1000));
    WriteFile(kit / "small.h", "fits");
}

TEST_P(FileSystemWithoutLinks, FullDiskKeepsSourceAndOlderTarget)
{
    const FileSystem &fileSystem = GetParam().fileSystem;
    MOUNT_WITH_KIT(disk, fileSystem, MakeFullDiskKit);
    KitState before = Capture(disk.kit);

    // Fill the disk, then free 1 MB.
    fs::path filler = disk.work / "mount" / "filler";
    Shell("dd if=/dev/zero of=\"$MOUNT/filler\" bs=1M", disk.work);
    ASSERT_GT(fs::file_size(filler), 8u << 20);
    fs::resize_file(filler, fs::file_size(filler) - (1 << 20));

    ProgramRun run = RunProgram(program, disk.kit);
    EXPECT_EQ(Damage(disk.kit, before), "");
    EXPECT_EQ(Stayed(disk.kit), std::vector<std::string>{"big.lib"});
    EXPECT_EQ(ReportProblems(run, Stayed(disk.kit)), "");
    EXPECT_EQ(ReadFile(disk.kit / "LIB" / "big.lib"), "older bytes");
    EXPECT_EQ(FileNames(disk.kit / "LIB"), std::vector<std::string>{"big.lib"}) << "a temporary was left behind";
    EXPECT_EQ(ReadFile(disk.kit / "INCLUDE" / "small.h"), "fits");

    // Room made, a second run finishes the job.
    fs::remove(filler);
    ProgramRun again = RunProgram(program, disk.kit);
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(ReadTree(disk.kit) == SortedTree(before));
}

INSTANTIATE_TEST_SUITE_P(Faults, FileSystemWithoutLinks, ::testing::ValuesIn(withoutLinks),
                         [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.fileSystem.name); });
