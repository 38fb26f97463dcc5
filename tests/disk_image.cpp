/*
 * Gives a test a folder on a chosen file system and takes it all down when the MountedImage goes
 * out of scope. PlaceFolder makes the folder and hands over to MountImage or MountTmpfs, which
 * return an empty string on success and otherwise the reason as text. Each resource is noted in
 * the MountedImage as the setup goes on, so its destructor can also clear up a setup that stopped
 * halfway.
 */
#include "disk_image.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>

// FUSE mounts keep no attributes, names or missing names in the kernel's
// cache, so that a check after a run reads what the file system holds.
#define FUSE_UNCACHED "attr_timeout=0,entry_timeout=0,negative_timeout=0"

static int Run(const std::string &command)
{
    return system((command + " >/dev/null 2>&1").c_str());
}

// A quote inside the path closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
static std::string Quoted(const fs::path &path)
{
    std::string quoted = "'";
    for (char c : path.string())
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const char *ImageKindName(ImageKind kind)
{
    switch (kind) {
    case ImageKind::Fat32:
        return "FAT32";
    case ImageKind::ExFat:
        return "exFAT";
    case ImageKind::Ext4:
        return "ext4";
    }
    return "?";
}

std::string MountImage(ImageKind kind, int sizeMegabytes, const fs::path &mountPoint, MountedImage *mounted,
                       const fs::path &imageFolder)
{
    if (geteuid() != 0)
        return "mounting an image needs root";
    // ext4 is mounted by the kernel itself and needs no FUSE device.
    if (access("/dev/fuse", R_OK | W_OK) != 0 && kind != ImageKind::Ext4)
        return "no /dev/fuse here";
    // Indexed by the value of ImageKind, so the rows must stay in the order of its enumerators.
    static const char *const tools[][2] = {
        { "mkfs.vfat", "fusefat" }, { "mkfs.exfat", "mount.exfat-fuse" }, { "mkfs.ext4", "losetup" } };
    for (const char *tool : tools[(int)kind])
        if (Run(std::string("command -v ") + tool) != 0)
            return std::string(tool) + " is missing";

    // By default the image lies beside the mount point, as kit.img for a folder kit, since the
    // mount would hide a file inside it.
    mounted->image = (imageFolder.empty() ? mountPoint.parent_path() : imageFolder) /
                     (mountPoint.filename().string() + ".img");
    mounted->mountPoint = mountPoint;
    {
        // resize_file needs a file that exists; the block closes it first.
        std::ofstream create(mounted->image, std::ios::binary);
    }
    fs::resize_file(mounted->image, (uintmax_t)sizeMegabytes << 20);
    std::string image = Quoted(mounted->image), where = Quoted(mountPoint);

    // fusefat mounts the image file directly, so loopDevice stays empty and the destructor has
    // none to detach.
    if (kind == ImageKind::Fat32) {
        if (Run("mkfs.vfat -F 32 " + image) != 0)
            return "mkfs.vfat failed";
        if (Run("fusefat -o rw+," FUSE_UNCACHED " " + image + " " + where) != 0)
            return "fusefat could not mount the image";
        mounted->mounted = true;
        return "";
    }
    if (Run((kind == ImageKind::ExFat ? "mkfs.exfat " : "mkfs.ext4 -q ") + image) != 0)
        return "making the file system failed";
    // losetup picks a free device and prints its name, which is read through a pipe because Run
    // throws output away.
    FILE *losetup = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
    char device[128] = "";
    if (!losetup || !fgets(device, sizeof device, losetup)) {
        if (losetup)
            pclose(losetup);
        return "no loop device could be attached";
    }
    pclose(losetup);
    // Stored before the mount is tried, so that a failed mount still gets its device detached. The
    // newline is cut off, as it would end the shell command built below.
    mounted->loopDevice = std::string(device, strcspn(device, "\n"));
    std::string mount = kind == ImageKind::ExFat ? "mount.exfat-fuse -o " FUSE_UNCACHED " " : "mount -t ext4 ";
    if (Run(mount + mounted->loopDevice + " " + where) != 0)
        return "the loop device could not be mounted";
    mounted->mounted = true;
    return "";
}

std::string MountTmpfs(const char *size, const fs::path &mountPoint, MountedImage *mounted)
{
    if (geteuid() != 0)
        return "mounting a tmpfs needs root";
    mounted->mountPoint = mountPoint;
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
        return "no tmpfs can be mounted here";
    mounted->mounted = true;
    return "";
}

std::string PlaceFolder(const FolderPlace &place, const fs::path &folder, MountedImage *mounted)
{
    fs::create_directory(folder);
    switch (place.kind) {
    case PlaceKind::LocalDisk:
        return "";
    case PlaceKind::Image:
        return MountImage(place.image, place.sizeMegabytes, folder, mounted);
    case PlaceKind::Tmpfs:
        return MountTmpfs((std::to_string(place.sizeMegabytes) + "m").c_str(), folder, mounted);
    }
    return "no such place";
}

// The order matters: the file system is unmounted before its loop device is detached, and the
// image under both is removed last. The retries wait up to about 5 seconds.
MountedImage::~MountedImage()
{
    // A FUSE daemon may still be busy for a moment after the last file
    // was closed; unmounting is retried a little before it is forced.
    for (int attempt = 0; mounted && attempt < 50; attempt++) {
        if (Run("umount " + Quoted(mountPoint)) == 0)
            mounted = false;
        else
            usleep(100 * 1000);
    }
    // A lazy unmount takes the folder out of the tree at once and finishes when its last user is
    // gone.
    if (mounted)
        Run("umount -l " + Quoted(mountPoint));
    if (!loopDevice.empty())
        Run("losetup -d " + loopDevice);
    if (!image.empty()) {
        std::error_code error;
        fs::remove(image, error);
    }
}

RemovedFolder::~RemovedFolder()
{
    // The error_code form reports a failure without throwing, which in a destructor would end the
    // test program.
    std::error_code error;
    fs::remove_all(path, error);
}
