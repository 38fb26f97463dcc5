// What the move keeps of a file, run as the built program on real folders
// and file systems: the bytes with their holes, the permission bits whatever
// the creation mask and a default ACL say, the access ACL, the times, and
// owner and group as `cp -p` keeps them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "disk_image.h"
#include "run_program.h"

// Each test builds a kit folder of files with known attributes, runs the installer on it, and
// compares what lands in INCLUDE (names ending in h) and LIB (the other names) with values fixed
// before the run. The helpers write the sources and read mode, ACL and owner back from the file
// system, so the checks do not rest on what the program reports alone. A successful run leaves no
// source to compare with, so expected values sit in constants, in a reference folder or in strings
// read beforehand. Each test first looks for the root rights or the tool it needs and gives up
// through SKIP_OR_FAIL without them.
static const char program[] = LUMENAR_PROGRAM;
static const char accessAcl[] = "system.posix_acl_access";

// Gives the wait status of system() as decimal text, so "0" means the command ran and exited with
// 0; an exit code of 1 reads as "256".
static std::string Shell(const std::string &command)
{
    return std::to_string(system((command + " >/dev/null 2>&1").c_str()));
}

// A sparse file: size bytes, with 4 KiB of data at each offset given.
static void WriteSparse(const fs::path &path, off_t size, const std::vector<off_t> &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The full size is set before any data is written, so each range not written below stays a
    // hole, also one at the end of the file.
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (off_t offset : data) {
        // The letter depends on the offset, so that data copied to the wrong place compares
        // unequal: offset 0 gives 'a', 8192 gives 'e' (8192 % 23 is 4) and 100 MiB gives 'c'.
        std::string bytes(4096, (char)('a' + offset % 23));
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), (ssize_t)bytes.size());
    }
    close(fd);
}

// True when both files hold the same bytes, read a chunk at a time.
static bool SameFile(const fs::path &a, const fs::path &b)
{
    int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    // Static, to keep 2 MiB of buffers off the stack.
    static char bufferA[1 << 20], bufferB[1 << 20];
    while (same) {
        ssize_t gotA = read(fa, bufferA, sizeof bufferA), gotB = read(fb, bufferB, sizeof bufferB);
        // The counts must match, so a file that ends early is unequal. The test for gotA >= 0
        // comes before memcmp, as a failed read's -1 would turn into a huge length. At the end of
        // both files the count is 0 and the result stays true.
        same = gotA == gotB && gotA >= 0 && memcmp(bufferA, bufferB, gotA) == 0;
        if (gotA <= 0)
            break;
    }
    close(fa);
    close(fb);
    return same;
}

TEST(CopyKeeps, HolesOfAFileLargerThanTheFreeSpace)
{
    if (geteuid() != 0)
        SKIP_OR_FAIL("mounting a small file system needs root");
    // The image kind in the tmpfs row only fills the field; PlaceFolder does not read it for that
    // place.
    static const FolderPlace disks[] = { { "ext4, 32 MiB", PlaceKind::Image, ImageKind::Ext4, 32 },
                                         { "tmpfs, 16 MiB", PlaceKind::Tmpfs, ImageKind::Ext4, 16 } };
    for (const FolderPlace &disk : disks) {
        SCOPED_TRACE(disk.name);
        RemovedFolder base;
        fs::path kit = base.path / "kit";
        {
            // Lives in a block inside base's scope, so the small file system is unmounted before
            // base removes the folder tree it is mounted in.
            MountedImage mounted;
            REQUIRE_MOUNTED(PlaceFolder(disk, kit, &mounted));
            fs::path reference = base.path / "reference";
            fs::create_directory(reference);
            // One file that ends in a hole, one that ends in data, both
            // far larger than the free space, and one file of data only.
            const off_t big = (off_t)256 << 20;
            WriteSparse(kit / "hole-at-end.lib", big, { 0, 100 << 20 });
            WriteSparse(kit / "data-at-end.h", big, { 8192, big - 4096 });
            WriteFile(kit / "dense.h", std::string(200 * 1000, 'd'));
            // Access time first, then modification time. They differ, so that a swap would show,
            // and the quarter second checks that the part below a second is kept. They are set
            // after the data, since writing would renew the modification time.
            struct timespec times[2] = { { 1500000000, 0 }, { 1600000000, 250000000 } };
            utimensat(AT_FDCWD, (kit / "hole-at-end.lib").c_str(), times, 0);
            // What the copies must read like, kept outside the small disk.
            WriteSparse(reference / "hole-at-end.lib", big, { 0, 100 << 20 });
            WriteSparse(reference / "data-at-end.h", big, { 8192, big - 4096 });

            ProgramRun run = RunProgram(program, kit);
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
            for (const char *name : { "hole-at-end.lib", "data-at-end.h" }) {
                fs::path copy = kit / (std::string(name).back() == 'h' ? "INCLUDE" : "LIB") / name;
                struct stat copied;
                ASSERT_EQ(stat(copy.c_str(), &copied), 0) << name;
                EXPECT_EQ(copied.st_size, big) << name;
                // st_blocks counts units of 512 bytes. The data is two blocks of 4 KiB, so 1 MiB
                // leaves ample room for how a file system allocates, while written-out holes would
                // take 256 MiB.
                EXPECT_LT(copied.st_blocks * 512, 1 << 20) << name << " has its holes written out";
                EXPECT_TRUE(SameFile(copy, reference / name)) << name;
            }
            EXPECT_TRUE(SameBytes(kit / "INCLUDE" / "dense.h", std::string(200 * 1000, 'd')));
            struct stat copied;
            ASSERT_EQ(stat((kit / "LIB" / "hole-at-end.lib").c_str(), &copied), 0);
            EXPECT_EQ(copied.st_mtim.tv_sec, 1600000000);
            EXPECT_EQ(copied.st_mtim.tv_nsec, 250000000);
        }
    }
}

// The attribute's raw bytes, or an empty string when there is none or it cannot be read. Bytes are
// compared as they are, since the value is binary and may hold zeros.
static std::string AclOf(const fs::path &path)
{
    char acl[4096];
    ssize_t length = getxattr(path.c_str(), accessAcl, acl, sizeof acl);
    return length < 0 ? std::string() : std::string(acl, length);
}

// Includes the set-user-ID, set-group-ID and sticky bits. A file that cannot be looked at gives 0,
// which no case here expects.
static mode_t ModeOf(const fs::path &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(CopyKeeps, PermissionBitsWhateverTheMaskAndDefaultAclSay)
{
    if (Shell("command -v setfacl") != "0")
        SKIP_OR_FAIL("setfacl is missing");
    struct ModeCase {
        const char *name;
        mode_t source;
        mode_t copy;
    };
    // The nine permission bits must arrive as they are, even odd ones such as 0407, while the
    // three special bits are dropped: 04755 becomes 0755 and 01644 becomes 0644.
    static const ModeCase cases[] = {
        { "plain.h", 0644, 0644 },     { "program.h", 0755, 0755 },      { "private.lib", 0600, 0600 },
        { "open.lib", 0666, 0666 },    { "set-user.h", 04755, 0755 },    { "set-group.h", 02644, 0644 },
        { "sticky.lib", 01644, 0644 }, { "odd.h", 0407, 0407 },
    };
    for (mode_t mask : { 022, 077 }) {
        for (bool defaultAcl : { false, true }) {
            // The mask is shown in decimal: 022 reads as 18 and 077 as 63.
            SCOPED_TRACE("umask " + std::to_string(mask) + (defaultAcl ? ", a default ACL on INCLUDE and LIB" : ""));
            RemovedFolder folder;
            const fs::path &kit = folder.path;
            fs::create_directory(kit / "INCLUDE");
            fs::create_directory(kit / "LIB");
            for (const char *folder : { "INCLUDE", "LIB" }) {
                if (defaultAcl) {
                    // A new file in the folder inherits these entries in place of the umask, with
                    // one for user 1234. A copy that kept what it was created with would have an
                    // access ACL its source lacks.
                    ASSERT_EQ(Shell("setfacl -d -m u::rwx,g::---,o::---,u:1234:rwx " + (kit / folder).string()), "0");
                }
            }
            for (const ModeCase &c : cases) {
                WriteFile(kit / c.name, c.name);
                // Set with chmod, which ignores the test's own umask, unlike the mode a file is
                // created with.
                chmod((kit / c.name).c_str(), c.source);
            }
            // A source with an access ACL of its own keeps it.
            WriteFile(kit / "shared.h", "shared");
            ASSERT_EQ(Shell("setfacl -m u:1234:rw-,g::r--,m::rw-,o::--- " + (kit / "shared.h").string()), "0");
            std::string sourceAcl = AclOf(kit / "shared.h");
            ASSERT_NE(sourceAcl, "");

            // The program inherits this mask. It is put back straight after the run, so that it
            // touches nothing the test itself creates.
            mode_t previous = umask(mask);
            ProgramRun run = RunProgram(program, kit);
            umask(previous);
            EXPECT_EQ(run.status, 0) << run.output;
            for (const ModeCase &c : cases) {
                fs::path copy = kit / (std::string(c.name).back() == 'h' ? "INCLUDE" : "LIB") / c.name;
                EXPECT_EQ(ModeOf(copy), c.copy) << c.name;
                EXPECT_EQ(AclOf(copy), "") << c.name << " has an access ACL the source does not have";
            }
            EXPECT_EQ(AclOf(kit / "INCLUDE" / "shared.h"), sourceAcl);
            // With an ACL, the group bits of the mode show its mask entry: m::rw- gives 0660
            // although the owning group has only r--.
            EXPECT_EQ(ModeOf(kit / "INCLUDE" / "shared.h"), 0660u);
        }
    }
}

struct Ownership {
    uid_t user;
    gid_t group;
};

static Ownership OwnerOf(const fs::path &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return { (uid_t)-1, (gid_t)-1 };
    return { status.st_uid, status.st_gid };
}

static bool operator==(const Ownership &a, const Ownership &b)
{
    return a.user == b.user && a.group == b.group;
}

static std::ostream &operator<<(std::ostream &out, const Ownership &o)
{
    return out << o.user << ":" << o.group;
}

TEST(CopyKeeps, OwnerAndGroupAsCpKeepsThem)
{
    if (geteuid() != 0)
        SKIP_OR_FAIL("files of other users can only be made as root");
    if (Shell("command -v setpriv") != "0")
        SKIP_OR_FAIL("setpriv is missing");
    const uid_t kitOwner = 1234, member = 4000;
    const gid_t kitGroup = 5678, otherGroup = 4321, memberGroup = 4000;
    // A kit folder of folderGroup is set-group-ID, so that new files there
    // get that group unless the copy keeps the source's.
    const gid_t folderGroup = 9999;
    // The wrapper is the command the installer is started through, empty for root. ownGroup is the
    // owner expected on the copy of group.h, otherGroupFile the one on the copy of other.lib.
    struct RunAs {
        const char *who;
        std::vector<std::string> wrapper;
        Ownership ownGroup, otherGroupFile;
        gid_t kitFolderGroup;
    };
    // Root can keep both owner and group. User 4000 cannot give files away, so it owns its copies,
    // and it can set only a group it runs in: 5678 is kept, but 4321 is not and the copy stays
    // with the group it was created with, 4000 in a plain folder and 9999 in the set-group-ID one.
    const RunAs runs[] = {
        { "root", {}, { kitOwner, kitGroup }, { kitOwner, otherGroup }, kitGroup },
        { "a member of the kit's group",
          { "setpriv", "--reuid=4000", "--regid=4000", "--groups=5678", "--" },
          { member, kitGroup },
          { member, memberGroup },
          kitGroup },
        // The group a process runs as need not be among its listed groups.
        { "running as the kit's group, in a set-group-ID folder",
          { "setpriv", "--reuid=4000", "--regid=5678", "--clear-groups", "--" },
          { member, kitGroup },
          { member, folderGroup },
          folderGroup },
    };
    RemovedFolder folder;
    const fs::path &base = folder.path;
    // User 4000 has to pass through this folder to reach the kit and the installer.
    chmod(base.c_str(), 0755);
    fs::path installer = base / "lumenar-install";
    fs::copy_file(program, installer);
    chmod(installer.c_str(), 0755);
    for (const RunAs &as : runs) {
        SCOPED_TRACE(as.who);
        fs::path kit = base / "kit";
        fs::remove_all(kit);
        fs::create_directory(kit);
        chown(kit.c_str(), kitOwner, as.kitFolderGroup);
        // User 4000 must be able to write here: through group 5678 with 0775, but as neither owner
        // nor group member of the 9999 folder, so that one is open to others.
        chmod(kit.c_str(), as.kitFolderGroup == folderGroup ? 02777 : 0775);
        WriteFile(kit / "group.h", "the kit's group");
        WriteFile(kit / "other.lib", "another group");
        chown((kit / "group.h").c_str(), kitOwner, kitGroup);
        // With 0640, user 4000 can read this source only through group 5678, which both of its
        // runs have.
        chmod((kit / "group.h").c_str(), 0640);
        chown((kit / "other.lib").c_str(), kitOwner, otherGroup);
        chmod((kit / "other.lib").c_str(), 0644);

        ProgramOptions options;
        options.wrapper = as.wrapper;
        ProgramRun run = RunProgram(installer, kit, {}, options);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(OwnerOf(kit / "INCLUDE" / "group.h"), as.ownGroup);
        EXPECT_EQ(OwnerOf(kit / "LIB" / "other.lib"), as.otherGroupFile);
        EXPECT_EQ(ModeOf(kit / "INCLUDE" / "group.h"), 0640u);
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / "group.h"), "the kit's group");
        EXPECT_EQ(ReadFile(kit / "LIB" / "other.lib"), "another group");
    }
}
