// Real file systems in image files, mounted for a test: FAT32 through
// fusefat and exFAT through exfat-fuse on a loop device (this kernel has no
// vfat module), and ext4 on a loop device. Everything mounted is unmounted
// and detached when the guard goes, however the test ends.
#ifndef LUMENAR_TESTS_DISK_IMAGE_H
#define LUMENAR_TESTS_DISK_IMAGE_H

#include <string>

#include "cannot_run.h"
#include "kit_folder.h"

enum class ImageKind { Fat32, ExFat, Ext4 };

struct MountedImage {
    fs::path image;
    fs::path mountPoint;
    std::string loopDevice; // empty when none is attached
    bool mounted = false;
    MountedImage() = default;
    MountedImage(const MountedImage &) = delete;
    MountedImage &operator=(const MountedImage &) = delete;
    ~MountedImage();
};

// A temporary folder removed with all it holds when the guard goes; a
// MountedImage declared after it is unmounted first.
struct RemovedFolder {
    fs::path path = MakeTemporaryFolder();
    ~RemovedFolder();
};

// Makes an image of sizeMegabytes in imageFolder (or beside mountPoint) and
// mounts it on mountPoint, which must exist. Returns empty on success, else
// why it could not be done (no root, no FUSE, a tool missing).
std::string MountImage(ImageKind kind, int sizeMegabytes, const fs::path &mountPoint, MountedImage *mounted,
                       const fs::path &imageFolder = {});

// Mounts a tmpfs of the given size ("16m") on mountPoint.
std::string MountTmpfs(const char *size, const fs::path &mountPoint, MountedImage *mounted);

const char *ImageKindName(ImageKind kind);

// Where a case puts a folder: on the local disk, or on a file system
// mounted on it for the case (an image of the kind given, or a tmpfs) of
// sizeMegabytes. A case's table of places names each for its trace.
enum class PlaceKind { LocalDisk, Image, Tmpfs };
struct FolderPlace {
    const char *name;
    PlaceKind kind;
    ImageKind image = ImageKind::Ext4;
    int sizeMegabytes = 0;
};

// Makes folder, whose parent must exist, and mounts place's file system on
// it, held by mounted. Returns empty on success, else why it could not be
// done.
std::string PlaceFolder(const FolderPlace &place, const fs::path &folder, MountedImage *mounted);

// Skips the test, or fails it under CI, with the reason given.
#define SKIP_OR_FAIL(reason)                                  \
    do {                                                      \
        std::string why_ = (reason);                          \
        if (RunningInCi())                                    \
            FAIL() << why_;                                   \
        GTEST_SKIP() << why_;                                 \
    } while (0)

// Skips the test, or fails it under CI, unless the mount (a text that is
// empty when it succeeded, as MountImage's) was made.
#define REQUIRE_MOUNTED(mount)                                \
    do {                                                      \
        std::string mountFailure_ = (mount);                  \
        if (!mountFailure_.empty())                           \
            SKIP_OR_FAIL(mountFailure_);                      \
    } while (0)

#endif
