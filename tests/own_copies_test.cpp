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
        RecordOwnCopy(name.c_str(), &copy);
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
