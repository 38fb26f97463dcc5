// Linux: knowing a file again by its status.
#ifndef LUMENAR_LINUX_FILE_IDENTITY_H
#define LUMENAR_LINUX_FILE_IDENTITY_H

#include <sys/stat.h>

// Whether the file system of device, where name is, keeps a file's inode
// number for its life: a held folder's fact where one is on the device,
// else its file system asked by the name, which is then the kit file's,
// relative to the kit folder.
bool KeepsIdentities(dev_t device, const char *name);

// True when the file is still the one described by before and has not
// been written, truncated or had its attributes changed since. Where the
// file system's inode numbers do not last (withIdentity false), the file
// is known by its size and times alone.
bool Unchanged(const struct stat *before, const struct stat *now, bool withIdentity = true);

#endif
