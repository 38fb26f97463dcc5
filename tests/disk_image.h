// Real file systems in image files, mounted for a test: FAT32 through
// fusefat and exFAT through exfat-fuse on a loop device (this kernel has no
// vfat module), and ext4 on a loop device. Everything mounted is unmounted
// and detached when the guard goes, however the test ends.
#ifndef LUMENAR_TESTS_DISK_IMAGE_H
#define LUMENAR_TESTS_DISK_IMAGE_H

#include <string>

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

// Makes an image of sizeMegabytes beside mountPoint and mounts it on
// mountPoint, which must exist. Returns empty on success, else why it could
// not be done (no root, no FUSE, a tool missing).
std::string MountImage(ImageKind kind, int sizeMegabytes, const fs::path &mountPoint, MountedImage *mounted);

const char *ImageKindName(ImageKind kind);

// True when the test run is CI's, where nothing may be skipped.
bool MustNotSkip();

// Skips the test, or fails it under CI, with the reason given.
#define SKIP_OR_FAIL(reason)                                  \
    do {                                                      \
        std::string why_ = (reason);                          \
        if (MustNotSkip())                                    \
            FAIL() << why_;                                   \
        GTEST_SKIP() << why_;                                 \
    } while (0)

#endif
