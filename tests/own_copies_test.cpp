// The Linux layer's record of this run's copies, by which a copy is never
// replaced by a kit file whose name the target's file system takes for the
// same. Here the record by identity, at more copies than a run of the
// former fixed table could hold; the record by name, for file systems that
// number files anew (FAT and exFAT through FUSE), is tried by the fault
// suite on real mounts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "kit_folder.h"
#include "own_copies.h"
#include "platform_api.h"

TEST(OwnCopies, KnowsEveryCopyOfALargeRunByItsIdentity)
{
    // A real file for the look at its file system, and a device number no
    // file of this machine has, so that the copies recorded here are none
    // that the other tests of this program make.
    fs::path folder = MakeTemporaryFolder();
    fs::path name = folder / "Header.h";
    WriteFile(name, "");
    struct stat copy = {};
    copy.st_dev = makedev(4000, 987654);
    const int count = 300000;
    for (int i = 0; i < count; i++) {
        copy.st_ino = 1000 + 2 * (ino_t)i;
        NoteOwnCopy(name.c_str(), &copy);
    }
    for (int i : { 0, 1, 196607, 196608, 196609, count - 1 }) {
        SCOPED_TRACE(i);
        copy.st_ino = 1000 + 2 * (ino_t)i;
        EXPECT_TRUE(IsOwnCopy(name.c_str(), &copy));
        // Another file, on that device or with that number on another.
        copy.st_ino = 1001 + 2 * (ino_t)i;
        EXPECT_FALSE(IsOwnCopy(name.c_str(), &copy));
        struct stat elsewhere = copy;
        elsewhere.st_ino = 1000 + 2 * (ino_t)i;
        elsewhere.st_dev = makedev(4000, 987655);
        EXPECT_FALSE(IsOwnCopy(name.c_str(), &elsewhere));
    }
    fs::remove_all(folder);
}

// A copy stays this run's whatever another program does to its metadata
// (a chmod, an extended attribute, a hard link all change its change
// time), and a run that starts has no copy
// of its own: a file of an earlier run in this process whose inode number
// was given to a later file is not one.
TEST(OwnCopies, ACopyIsKnownByItsIdentityAloneUntilTheNextRun)
{
    fs::path folder = MakeTemporaryFolder();
    fs::path name = folder / "Twin.h";
    WriteFile(name, "");
    BeginRun(folder.c_str());
    struct stat copy = {};
    copy.st_dev = makedev(4000, 987656);
    copy.st_ino = 77;
    copy.st_ctim = { 1700000000, 5 };
    NoteOwnCopy(name.c_str(), &copy);
    struct stat changed = copy;
    changed.st_ctim = { 1700000001, 7 };
    changed.st_mode = 0600;
    changed.st_nlink = 2;
    EXPECT_TRUE(IsOwnCopy(name.c_str(), &changed));
    EndRun();

    BeginRun(folder.c_str());
    EXPECT_FALSE(IsOwnCopy(name.c_str(), &copy));
    EndRun();
    fs::remove_all(folder);
}
