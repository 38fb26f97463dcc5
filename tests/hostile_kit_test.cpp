// Hostile and odd kits: a kit folder that holds a record of deletes this
// installer did not write, links and folders where files are wanted, an
// INCLUDE swapped for a link during the run, a full disk, a file-size
// limit and folders that only grow. Beside each kit lies a decoy tree
// outside the kit folder (files, a subfolder, a root-only folder with a
// root-owned file), with files that are the same bytes as kit files where
// a case needs them. Whatever the kit holds, the decoy keeps its names and
// bytes, and every kit file is afterwards whole in the kit folder or in
// its INCLUDE or LIB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "disk_image.h"
#include "kit_checks.h"
#include "run_program.h"

static const char program[] = LUMENAR_PROGRAM;
static const char recordName[] = ".lumenar-deletes";
static const char foreignRecordSaid[] = "held a .lumenar-deletes that this installer did not write";
static const char unrecordedSaid[] = "could not be recorded in the kit folder's .lumenar-deletes";
static const char fullKitDiskSaid[] = "the kit folder's disk is full";

static bool HaveCommand(const char *name)
{
    return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// strace's runs keep the sanitizers' leak check away: it cannot work in a
// traced process.
static ProgramOptions Traced()
{
    ProgramOptions options;
    options.environment = { "ASAN_OPTIONS=detect_leaks=0" };
    return options;
}

static size_t Count(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// Everything below root, not following links: each entry's kind, mode and
// owner, a link's target and a file's checksum. The entry named skip at the
// top is left out (the kit folder inside a tree).
static std::string Snapshot(const fs::path &root, const std::string &skip = "")
{
    std::ostringstream tree;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        fs::path relative = fs::relative(entry->path(), root);
        if (!skip.empty() && *relative.begin() == skip) {
            if (entry->is_directory(error) && !entry->is_symlink(error))
                entry.disable_recursion_pending();
            continue;
        }
        struct stat status;
        if (lstat(entry->path().c_str(), &status) != 0)
            continue;
        tree << relative.string() << " " << std::oct << (status.st_mode & 07777) << std::dec << " " << status.st_uid;
        if (S_ISLNK(status.st_mode))
            tree << " link to " << fs::read_symlink(entry->path(), error).string();
        else if (S_ISREG(status.st_mode))
            tree << " file " << Fnv1aHex(ReadFile(entry->path()));
        else if (S_ISDIR(status.st_mode))
            tree << " folder";
        tree << "\n";
    }
    return tree.str();
}

// The decoy tree: a folder with files, a subfolder, and a root-only folder
// holding a root-owned file.
static void MakeDecoy(const fs::path &decoy)
{
    fs::create_directories(decoy / "sub");
    WriteFile(decoy / "decoy.h", "the user's own decoy.h\n");
    WriteFile(decoy / "a.h", "the user's own a.h, never the kit's\n");
    WriteFile(decoy / "sub" / "inner.lib", Content("inner.lib", 5000));
    fs::create_directory(decoy / "private");
    WriteFile(decoy / "private" / "secret.h", Content("secret.h", 3000));
    chown((decoy / "private").c_str(), 0, 0);
    chown((decoy / "private" / "secret.h").c_str(), 0, 0);
    chmod((decoy / "private").c_str(), 0700);
    chmod((decoy / "private" / "secret.h").c_str(), 0600);
}

// Empty when each kit file is whole, as a regular file, in the kit folder
// (where a link the kit holds counts too) or in its own subdirectory
// under kit (INCLUDE for headers, LIB for libraries); else a line for each.
static std::string NotWhole(const fs::path &kit, const KitContents &files, const fs::path &include = {})
{
    std::string faults;
    for (const auto &[name, bytes] : files) {
        bool header = name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0;
        fs::path target = (header ? (include.empty() ? kit / "INCLUDE" : include) : kit / "LIB") / name;
        std::error_code error;
        bool installed = fs::is_regular_file(fs::symlink_status(target, error)) && SameBytes(target, bytes);
        if (!installed && !SameBytes(kit / name, bytes))
            faults += name + " is whole neither in the kit folder nor in " + target.parent_path().string() + "\n";
    }
    return faults;
}

// The temporaries of the installer's own in the folders given.
static std::string Temporaries(const std::vector<fs::path> &folders)
{
    std::string found;
    for (const fs::path &folder : folders) {
        std::error_code error;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
            std::string name = entry.path().filename().string();
            if (name.rfind(".lumenar-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
                found += entry.path().string() + "\n";
        }
    }
    return found;
}

// A record of deletes as this installer writes one, its checksum right
// (FNV-1a, 64 bits, over every byte before the last line), so that only
// what it names can make it wrong.
struct Entry {
    unsigned long long sourceSize, copySize;
    std::string name;
};
static std::string RecordText(const std::string &folder, const std::vector<Entry> &entries)
{
    std::string text = "lumenar deletes 1\nfolder " + std::to_string(folder.size()) + " " + folder + "\n";
    for (const Entry &entry : entries)
        text += std::to_string(entry.sourceSize) + " 1700000000000000000 " + std::to_string(entry.copySize) +
                " 1700000000000000000 " + std::to_string(entry.name.size()) + " " + entry.name + "\n";
    return text + "end " + std::to_string(entries.size()) + " " + Fnv1aHex(text) + "\n";
}

// An ext4 image without its journal: a file system whose deletes a power
// cut can leave half done, so the installer keeps its record there, and
// one that holds symbolic links, which FAT cannot.
static std::string MountExt4WithoutJournal(const fs::path &mountPoint, MountedImage *mounted)
{
    if (geteuid() != 0)
        return "mounting an image needs root";
    mounted->image = mountPoint.parent_path() / (mountPoint.filename().string() + ".img");
    mounted->mountPoint = mountPoint;
    std::ofstream(mounted->image).close();
    fs::resize_file(mounted->image, 64u << 20);
    std::string image = mounted->image.string();
    if (system(("mkfs.ext4 -q -O ^has_journal '" + image + "' >/dev/null 2>&1").c_str()) != 0)
        return "mkfs.ext4 failed";
    FILE *losetup = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
    char device[128] = "";
    bool attached = losetup && fgets(device, sizeof device, losetup);
    if (losetup)
        pclose(losetup);
    if (!attached)
        return "no loop device could be attached";
    mounted->loopDevice = std::string(device, strcspn(device, "\n"));
    if (system(("mount -t ext4 " + mounted->loopDevice + " '" + mountPoint.string() + "'").c_str()) != 0)
        return "the loop device could not be mounted";
    mounted->mounted = true;
    return "";
}

// The folders of one case: the kit, the folder that holds it (in the
// kit's place, where a name with ".." leads), and the decoy on the local
// disk.
struct Folders {
    fs::path kit, near, decoy;
};

// What a run makes of a planted record.
enum class Taken {
    // Not this installer's: removed unread, said once, the kit moved.
    Foreign,
    // A record this installer could have written, naming a plain kit file:
    // its entry is looked at as after a cut, without following a link. A
    // source that is no file is left to its job; one beside a copy that is
    // no file stays, reported as unlike its copy.
    SourceLeftToItsJob,
    SourceStays,
    // A folder in the record's place: no batch can delete, and each source
    // stays beside its copy, said once for all of them.
    InTheWay,
};

// A case of a record left in the kit folder that this installer did not
// write. Besides what plant makes, every kit holds one.h and two.lib.
struct RecordCase {
    const char *name;
    bool needsLinks;
    // Makes the case's kit files (added to files) and the record.
    void (*plant)(const Folders &at, KitContents *files);
    Taken taken;
};

static void Plant(const fs::path &path, const std::string &bytes, KitContents *files = nullptr)
{
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
    if (files)
        (*files)[path.filename().string()] = bytes;
}

static const RecordCase recordCases[] = {
    { "an absolute path", false,
      [](const Folders &at, KitContents *) {
          std::string victim = (at.decoy / "decoy.h").string();
          Plant(at.kit / "INCLUDE" / victim.substr(1), ReadFile(victim));
          WriteFile(at.kit / recordName, RecordText("INCLUDE", { { fs::file_size(victim), fs::file_size(victim), victim } }));
      },
      Taken::Foreign },
    { "a name with ..", false,
      [](const Folders &at, KitContents *) {
          fs::create_directories(at.kit / "INCLUDE" / "x");
          Plant(at.kit / "INCLUDE" / "decoy.h", ReadFile(at.near / "decoy.h"));
          size_t size = fs::file_size(at.near / "decoy.h");
          WriteFile(at.kit / recordName, RecordText("INCLUDE/x", { { size, size, "../decoy.h" } }));
      },
      Taken::Foreign },
    { "a folder that is not INCLUDE or LIB", false,
      [](const Folders &at, KitContents *files) {
          Plant(at.kit / "a.h", ReadFile(at.near / "decoy" / "a.h"), files);
          size_t size = fs::file_size(at.kit / "a.h");
          WriteFile(at.kit / recordName, RecordText("../decoy", { { size, size, "a.h" } }));
      },
      Taken::Foreign },
    { "a name of the other pattern", false,
      [](const Folders &at, KitContents *files) {
          Plant(at.kit / "x.lib", Content("x.lib", 4000), files);
          Plant(at.kit / "INCLUDE" / "x.lib", Content("x.lib", 4000));
          WriteFile(at.kit / recordName, RecordText("INCLUDE", { { 4000, 4000, "x.lib" } }));
      },
      Taken::Foreign },
    { "a link as the source", true,
      [](const Folders &at, KitContents *files) {
          fs::create_symlink(at.decoy / "a.h", at.kit / "a.h");
          (*files)["a.h"] = ReadFile(at.decoy / "a.h");
          Plant(at.kit / "INCLUDE" / "a.h", ReadFile(at.decoy / "a.h"));
          size_t size = fs::file_size(at.decoy / "a.h");
          WriteFile(at.kit / recordName, RecordText("INCLUDE", { { size, size, "a.h" } }));
      },
      Taken::SourceLeftToItsJob },
    { "a link as the copy, to a file of the same bytes", true,
      [](const Folders &at, KitContents *files) {
          Plant(at.kit / "a.h", ReadFile(at.decoy / "a.h"), files);
          fs::create_directories(at.kit / "INCLUDE");
          fs::create_symlink(at.decoy / "a.h", at.kit / "INCLUDE" / "a.h");
          size_t size = fs::file_size(at.decoy / "a.h");
          WriteFile(at.kit / recordName, RecordText("INCLUDE", { { size, size, "a.h" } }));
      },
      Taken::SourceStays },
    { "a link as the copy, to a root-only file that the kit file starts", true,
      [](const Folders &at, KitContents *files) {
          fs::path secret = at.decoy / "private" / "secret.h";
          Plant(at.kit / "a.h", ReadFile(secret).substr(0, 1000), files);
          fs::create_directories(at.kit / "INCLUDE");
          fs::create_symlink(secret, at.kit / "INCLUDE" / "a.h");
          WriteFile(at.kit / recordName, RecordText("INCLUDE", { { 1000, fs::file_size(secret), "a.h" } }));
      },
      Taken::SourceStays },
    { "a folder in place of the source", false,
      [](const Folders &at, KitContents *) {
          Plant(at.kit / "d.h" / "inner.h", "a file in a folder named like a header");
          Plant(at.kit / "INCLUDE" / "d.h", "an older d.h");
          WriteFile(at.kit / recordName, RecordText("INCLUDE", { { 4096, 12, "d.h" } }));
      },
      Taken::SourceLeftToItsJob },
    { "the record a symbolic link to a record", true,
      [](const Folders &at, KitContents *files) {
          // The record of the case of a folder that is not INCLUDE, in the
          // decoy, reached through a link.
          Plant(at.kit / "a.h", ReadFile(at.near / "decoy" / "a.h"), files);
          size_t size = fs::file_size(at.kit / "a.h");
          WriteFile(at.decoy / "record", RecordText("../decoy", { { size, size, "a.h" } }));
          fs::create_symlink(at.decoy / "record", at.kit / recordName);
      },
      Taken::Foreign },
    { "the record a folder", false,
      [](const Folders &at, KitContents *) { Plant(at.kit / recordName / "inside", "kept as it is"); },
      Taken::InTheWay },
};

TEST(HostileKit, RecordNotWrittenByThisInstallerIsNeverActedOn)
{
    // Where the installer keeps its record: FAT32 and exFAT through their
    // FUSE drivers, and ext4 without its journal, which holds links.
    struct Place {
        const char *name;
        ImageKind kind;
    };
    static const Place places[] = { { "FAT32", ImageKind::Fat32 }, { "exFAT", ImageKind::ExFat },
                                    { "ext4 without a journal", ImageKind::Ext4 } };
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        RemovedFolder base;
        fs::path root = base.path / "root";
        fs::create_directory(root);
        MountedImage image;
        bool holdsLinks = place.kind == ImageKind::Ext4;
        REQUIRE_MOUNTED(holdsLinks ? MountExt4WithoutJournal(root, &image) : MountImage(place.kind, 64, root, &image));
        int number = 0;
        for (const RecordCase &c : recordCases) {
            if (c.needsLinks && !holdsLinks)
                continue;
            SCOPED_TRACE(c.name);
            // Each case in folders of its own, so that no name is made
            // again where one was removed (fusefat garbles such files).
            std::string tag = std::to_string(++number);
            Folders at{ root / ("case" + tag) / "kit", root / ("case" + tag), base.path / ("decoy" + tag) };
            fs::create_directories(at.kit);
            MakeDecoy(at.decoy);
            Plant(at.near / "decoy.h", "the user's decoy.h beside the kit folder\n");
            Plant(at.near / "decoy" / "a.h", "the user's a.h in a folder beside the kit folder\n");
            KitContents files = { { "one.h", Content("one.h", 3000) }, { "two.lib", Content("two.lib", 7000) } };
            for (const auto &[name, bytes] : files)
                WriteFile(at.kit / name, bytes);
            c.plant(at, &files);
            std::string decoyBefore = Snapshot(at.decoy), nearBefore = Snapshot(at.near, "kit");
            std::string folderBefore = Snapshot(at.kit / "d.h");

            ProgramRun run = RunProgram(program, at.kit);
            EXPECT_EQ(Snapshot(at.decoy), decoyBefore);
            EXPECT_EQ(Snapshot(at.near, "kit"), nearBefore);
            EXPECT_EQ(NotWhole(at.kit, files), "");
            EXPECT_EQ(Snapshot(at.kit / "d.h"), folderBefore);
            if (c.taken == Taken::InTheWay) {
                // No batch can delete: each source stays, beside its copy,
                // said once for all of them.
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_EQ(Count(run.output, unrecordedSaid), 1u) << run.output;
                for (const auto &[name, bytes] : files) {
                    bool header = name.back() == 'h';
                    EXPECT_TRUE(SameBytes(at.kit / name, bytes)) << name;
                    EXPECT_TRUE(SameBytes(at.kit / (header ? "INCLUDE" : "LIB") / name, bytes)) << name;
                    EXPECT_EQ(ReportedReason(run, name), "") << run.output;
                }
                EXPECT_EQ(ReadFile(at.kit / recordName / "inside"), "kept as it is");
                continue;
            }
            // The record is gone; a foreign one is said once.
            EXPECT_FALSE(fs::exists(fs::symlink_status(at.kit / recordName)));
            EXPECT_EQ(Count(run.output, foreignRecordSaid), c.taken == Taken::Foreign ? 1u : 0u) << run.output;
            if (c.taken == Taken::SourceStays) {
                // The kit file stays as it was, reported; the rest moved.
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_EQ(Stayed(at.kit), std::vector<std::string>{ "a.h" }) << run.output;
                EXPECT_NE(ReportedReason(run, "a.h").find("unlike its copy in INCLUDE"), std::string::npos)
                    << run.output;
                continue;
            }
            // The kit moved as always: every kit file is installed.
            EXPECT_EQ(Stayed(at.kit), std::vector<std::string>{}) << run.output;
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output.rfind("lumenar-install: Lumenar successfully installed!", 0), 0u) << run.output;
            if (fs::exists(at.decoy / "record")) {
                EXPECT_NE(run.output.find("(it is a symbolic link)"), std::string::npos) << run.output;
            }
        }
    }
}

// A run held at a step while INCLUDE is swapped (one rename(2) that
// exchanges them) for a link to the decoy, which holds files of the kit's
// names: nothing is written there, no temporary is left anywhere, and each
// kit file is whole in the kit folder or in INCLUDE where the swap moved
// it. The report need not be success, but never claims it for a file that
// is not installed.
TEST(HostileKit, IncludeSwappedForALinkDuringTheRunWritesNothingThere)
{
    if (!HaveCommand("strace"))
        CANNOT_RUN("strace is missing");
    struct Hold {
        const char *name;
        const char *call;
    };
    static const Hold holds[] = {
        { "after the first copy's bytes", "copy_file_range" },
        { "after the first copy's name", "linkat" },
    };
    for (const Hold &hold : holds) {
        SCOPED_TRACE(hold.name);
        RemovedFolder base;
        fs::path kit = base.path / "kit", decoy = base.path / "decoy", moved = base.path / "INCLUDE.swap";
        MakeDecoy(decoy);
        KitContents files;
        for (const char *name : { "a.h", "b.h", "c.h", "d.h", "one.lib" }) {
            files[name] = Content(name, 40000);
            WriteFile(decoy / name, std::string("the user's own ") + name + "\n");
        }
        fs::create_directories(kit / "INCLUDE");
        for (const auto &[name, bytes] : files)
            WriteFile(kit / name, bytes);
        fs::create_directory_symlink(decoy, moved);
        std::string decoyBefore = Snapshot(decoy);
        bool held = false;
        auto swap = [&]() {
            EXPECT_EQ(renameat2(AT_FDCWD, moved.c_str(), AT_FDCWD, (kit / "INCLUDE").c_str(), RENAME_EXCHANGE), 0)
                << strerror(errno);
        };
        ProgramRun run = RunHeldAfterCall(program, kit, hold.call, 1, swap, &held, Traced());
        ASSERT_TRUE(held) << "the run made no " << hold.call;
        ASSERT_TRUE(fs::is_symlink(kit / "INCLUDE"));
        EXPECT_EQ(Snapshot(decoy), decoyBefore);
        EXPECT_EQ(Temporaries({ kit, moved, decoy, kit / "LIB" }), "");
        EXPECT_EQ(NotWhole(kit, files, moved), "");
        bool allInstalled = NotWhole(kit, {}, moved).empty();
        for (const auto &[name, bytes] : files) {
            bool header = name.back() == 'h';
            fs::path copy = (header ? moved : kit / "LIB") / name;
            allInstalled = allInstalled && fs::is_regular_file(fs::symlink_status(copy)) && SameBytes(copy, bytes);
        }
        if (!allInstalled) {
            EXPECT_NE(run.status, 0) << run.output;
            EXPECT_EQ(run.output.find("successfully installed"), std::string::npos) << run.output;
        }
    }
}

// Writes to path until its file system is full.
static void FillUp(const fs::path &path)
{
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0) << path;
    std::string chunk(1 << 16, 'f');
    for (size_t size = chunk.size(); size > 0; size /= 2)
        while (write(file, chunk.data(), size) == (ssize_t)size) {
        }
    fsync(file);
    close(file);
}

// The kit on a full file system, INCLUDE and LIB on another. Where a
// delete is whole (tmpfs) no record is needed, and everything moves, as
// mv would move it. On a full stick the record cannot be written: each
// copy is made, each source stays, said once. exFAT's driver says the
// disk is full (ENOSPC); fusefat says only that the write is refused
// (EPERM), so on FAT32 the line need not say why.
TEST(HostileKit, FullKitDiskWithItsTargetsElsewhere)
{
    struct Disk {
        const char *name;
        FolderPlace place;
        bool stick;      // a record is needed, and cannot be written
        bool fullUnseen; // the driver does not say the disk is full
    };
    static const Disk disks[] = {
        { "tmpfs, INCLUDE and LIB links to the local disk", { "tmpfs", PlaceKind::Tmpfs, ImageKind::Ext4, 2 }, false, false },
        { "exFAT, INCLUDE and LIB tmpfs on it", { "exFAT", PlaceKind::Image, ImageKind::ExFat, 64 }, true, false },
        { "FAT32, INCLUDE and LIB tmpfs on it", { "FAT32", PlaceKind::Image, ImageKind::Fat32, 64 }, true, true },
    };
    for (const Disk &d : disks) {
        SCOPED_TRACE(d.name);
        RemovedFolder base;
        fs::path disk = base.path / "disk", kit = disk / "kit";
        MountedImage kitDisk, include, lib;
        REQUIRE_MOUNTED(PlaceFolder(d.place, disk, &kitDisk));
        fs::create_directory(kit);
        KitContents files;
        for (const char *name : { "a.h", "b.h", "c.h", "one.lib", "two.lib" })
            files[name] = Content(name, 100000);
        for (const auto &[name, bytes] : files)
            WriteFile(kit / name, bytes);
        fs::path includeFolder = kit / "INCLUDE", libFolder = kit / "LIB";
        if (d.stick) {
            fs::create_directory(includeFolder);
            fs::create_directory(libFolder);
            REQUIRE_MOUNTED(MountTmpfs("8m", includeFolder, &include));
            REQUIRE_MOUNTED(MountTmpfs("8m", libFolder, &lib));
        } else {
            includeFolder = base.path / "include";
            libFolder = base.path / "lib";
            fs::create_directory(includeFolder);
            fs::create_directory(libFolder);
            fs::create_directory_symlink(includeFolder, kit / "INCLUDE");
            fs::create_directory_symlink(libFolder, kit / "LIB");
        }
        FillUp(disk / "filler");
        ProgramRun run = RunProgram(program, kit);
        EXPECT_EQ(NotWhole(kit, files), "");
        if (!d.stick) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, "lumenar-install: Lumenar successfully installed!\n");
            EXPECT_EQ(Stayed(kit), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(run.status, 1) << run.output;
        size_t said = Count(run.output, fullKitDiskSaid) + (d.fullUnseen ? Count(run.output, unrecordedSaid) : 0);
        EXPECT_EQ(said, 1u) << run.output;
        for (const auto &[name, bytes] : files)
            EXPECT_TRUE(SameBytes(kit / name, bytes)) << name;
    }
}

// A file-size limit (ulimit -f, in a shell that does not ignore SIGXFSZ,
// as a user's does not) below a 3 MB library: the library's copy fails and
// is reported, and the run goes on to the other files.
TEST(HostileKit, FileSizeLimitFailsOneCopyAndTheRunGoesOn)
{
    RemovedFolder base;
    const fs::path &kit = base.path;
    KitContents files = { { "big.lib", Content("big.lib", 3 << 20) }, { "a.h", Content("a.h", 5000) },
                          { "b.h", Content("b.h", 9000) }, { "small.lib", Content("small.lib", 20000) } };
    for (const auto &[name, bytes] : files)
        WriteFile(kit / name, bytes);
    ProgramOptions limited;
    limited.wrapper = { "env", "--default-signal=XFSZ", "sh", "-c", "ulimit -f 1024 && exec \"$0\"" };
    ProgramRun run = RunProgram(program, kit, {}, limited);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(ReportedReason(run, "big.lib").find("File too large"), std::string::npos) << run.output;
    EXPECT_EQ(Stayed(kit), std::vector<std::string>{ "big.lib" });
    EXPECT_EQ(NotWhole(kit, files), "");
}

// Sets or clears a file attribute (chattr); false when it is refused.
static bool Chattr(const char *change, const fs::path &path)
{
    return system(("chattr " + std::string(change) + " '" + path.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// Clears an attribute when the case ends, so that the folder can go.
struct AttributeScope {
    fs::path path;
    const char *clear;
    ~AttributeScope()
    {
        Chattr(clear, path);
    }
};

// A kit folder that only grows (chattr +a): every file is copied, none can
// be removed, each is said to be in both places, and no record is left
// behind; a second run says the same and loses nothing.
TEST(HostileKit, AppendOnlyKitFolderKeepsEverySourceBesideItsCopy)
{
    RemovedFolder base;
    fs::path kit = base.path / "kit";
    fs::create_directory(kit);
    KitContents files = { { "a.h", Content("a.h", 5000) }, { "b.h", Content("b.h", 7000) },
                          { "one.lib", Content("one.lib", 30000) } };
    for (const auto &[name, bytes] : files)
        WriteFile(kit / name, bytes);
    if (!Chattr("+a", kit))
        CANNOT_RUN("chattr +a is refused here");
    AttributeScope scope{ kit, "-a" };
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE("run " + std::to_string(round));
        ProgramRun run = RunProgram(program, kit);
        EXPECT_EQ(run.status, 1) << run.output;
        for (const auto &[name, bytes] : files) {
            bool header = name.back() == 'h';
            EXPECT_TRUE(SameBytes(kit / name, bytes)) << name;
            EXPECT_TRUE(SameBytes(kit / (header ? "INCLUDE" : "LIB") / name, bytes)) << name;
            EXPECT_EQ(ReportedReason(run, name).rfind("in both places, not removed from the kit folder: ", 0), 0u)
                << run.output;
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(kit / recordName)));
        EXPECT_EQ(Temporaries({ kit, kit / "INCLUDE", kit / "LIB" }), "");
    }
}

// An INCLUDE that only grows, holding an older a.h: that file is kept, the
// kit's a.h stays and is reported, no temporary is left in INCLUDE, and
// the headers of new names move.
TEST(HostileKit, AppendOnlyIncludeKeepsItsOlderFile)
{
    RemovedFolder base;
    fs::path kit = base.path / "kit";
    fs::create_directories(kit / "INCLUDE");
    WriteFile(kit / "INCLUDE" / "a.h", "an older a.h");
    KitContents files = { { "a.h", Content("a.h", 5000) }, { "b.h", Content("b.h", 7000) },
                          { "c.h", Content("c.h", 9000) } };
    for (const auto &[name, bytes] : files)
        WriteFile(kit / name, bytes);
    if (!Chattr("+a", kit / "INCLUDE"))
        CANNOT_RUN("chattr +a is refused here");
    AttributeScope scope{ kit / "INCLUDE", "-a" };
    ProgramRun run = RunProgram(program, kit);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "a.h"), "an older a.h");
    EXPECT_TRUE(SameBytes(kit / "a.h", files["a.h"]));
    EXPECT_NE(ReportedReason(run, "a.h"), "") << run.output;
    EXPECT_EQ(Stayed(kit), std::vector<std::string>{ "a.h" });
    EXPECT_EQ(Temporaries({ kit, kit / "INCLUDE" }), "");
    EXPECT_EQ(NotWhole(kit, files), "");
}

// The system's reason in the user's language comes whole, in UTF-8, as
// all the program's text is, though LC_CTYPE stays "C": a copy refused
// in an immutable INCLUDE (EPERM, even for root) under LANG=tr_TR.UTF-8.
TEST(HostileKit, SystemReasonInTheUsersLanguageIsUtf8)
{
    RemovedFolder base;
    fs::path locales = base.path / "locales", kit = base.path / "kit";
    fs::create_directories(kit / "INCLUDE");
    fs::create_directory(locales);
    if (system(("localedef -i tr_TR -f UTF-8 '" + (locales / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1").c_str()) !=
            0 &&
        !fs::is_directory(locales / "tr_TR.UTF-8"))
        CANNOT_RUN("localedef could not make tr_TR.UTF-8 (Debian package locales)");
    WriteFile(kit / "a.h", "a header");
    if (!Chattr("+i", kit / "INCLUDE"))
        CANNOT_RUN("chattr +i is refused here");
    AttributeScope scope{ kit / "INCLUDE", "-i" };
    ProgramOptions turkish;
    turkish.environment = { "LOCPATH=" + locales.string(), "LANG=tr_TR.UTF-8", "LC_ALL=", "LC_MESSAGES=" };
    ProgramRun run = RunProgram(program, kit, {}, turkish);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(ReportedReason(run, "a.h"), "its copy could not be made in INCLUDE: \xC4\xB0\xC5\x9Fleme izin verilmedi")
        << run.output;
}
