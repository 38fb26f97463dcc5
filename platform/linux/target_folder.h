// Linux: what the copies into one target folder need to know about it,
// learned once per folder: how a finished copy gets its name there, and
// how copies are made durable on its file system.
#ifndef LUMENAR_LINUX_TARGET_FOLDER_H
#define LUMENAR_LINUX_TARGET_FOLDER_H

#include <limits.h>
#include <sys/types.h>

enum NamingStyle {
    // The copy is written as an unnamed file (O_TMPFILE) and linked.
    NAME_BY_LINKING_UNNAMED,
    // Written under a temporary name, then linked to its name (no unnamed
    // files, but hard links).
    NAME_BY_LINK,
    // Renamed with a rename that refuses to replace (no hard links: FAT,
    // exFAT in the kernel).
    NAME_BY_RENAME_NOREPLACE,
    // Renamed once the name was seen to be free (neither: FUSE's FAT32 and
    // exFAT); another process taking the name in between is replaced.
    NAME_BY_RENAME_IF_FREE,
};

enum FlushStyle {
    // One syncfs writes out and flushes everything of the file system:
    // the kernel's own file systems (ext4, xfs, btrfs, tmpfs, overlayfs).
    FLUSH_FILE_SYSTEM,
    // syncfs does not reach the storage (FUSE, network file systems): each
    // copy is flushed by fsync, and a folder's names by fsync of the folder.
    FLUSH_EACH_FILE,
};

struct TargetFolder {
    char path[PATH_MAX];
    size_t length;
    int descriptor;
    NamingStyle naming;
    FlushStyle flushing;
    // New files here get an access ACL from the folder's default ACL, and
    // their mode from it instead of the creation mask.
    bool hasDefaultAcl;
    // The group a new file here gets: the folder's own where it is
    // set-group-ID, else the process's.
    gid_t newFileGroup;
};

// The folder of the path newName, or null (with the last error set) when
// it cannot be opened or its name does not fit. The answer stays valid
// until a call for another folder.
const TargetFolder *FolderOf(const char *newName);

// How the file system of an open file or folder is made durable.
FlushStyle FlushStyleOf(int descriptor);

#endif
