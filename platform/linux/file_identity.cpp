// Linux: a file known again by its device, inode number, size and times.
#include "file_identity.h"

#include <sys/statfs.h>

#include "held_folders.h"

bool KeepsIdentities(dev_t device, const char *name)
{
    if (const FolderFacts *held = HeldFolderOnDevice(device))
        return held->keepsIdentities;
    // An unknown answer counts as no.
    struct statfs fileSystem;
    return statfs(name, &fileSystem) == 0 && FileSystemTypeOf((unsigned long)fileSystem.f_type).keepsInodeNumbers;
}

static bool SameTimes(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Unchanged(const struct stat *before, const struct stat *now, bool withIdentity)
{
    return now->st_dev == before->st_dev && (!withIdentity || now->st_ino == before->st_ino) &&
           now->st_size == before->st_size && SameTimes(now->st_mtim, before->st_mtim) &&
           SameTimes(now->st_ctim, before->st_ctim);
}
