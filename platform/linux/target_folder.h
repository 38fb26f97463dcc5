// Linux: what the copies into one target folder need to know about it,
// looked up once per folder.
#ifndef LUMENAR_LINUX_TARGET_FOLDER_H
#define LUMENAR_LINUX_TARGET_FOLDER_H

#include <limits.h>
#include <sys/types.h>

struct TargetFolder {
    char path[PATH_MAX];
    size_t length;
    // New files here get an access ACL from the folder's default ACL, and
    // their mode from it instead of the creation mask.
    bool hasDefaultAcl;
    // The group a new file here gets: the folder's own where it is
    // set-group-ID, else the process's.
    gid_t newFileGroup;
};

// The folder of the path newName, or null when its name does not fit.
// The answer stays valid until the next call.
const TargetFolder *FolderOf(const char *newName);

#endif
