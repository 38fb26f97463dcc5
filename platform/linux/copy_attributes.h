// Linux: giving a copy its source's owner, group, permissions, access ACL
// and times, as `cp -p` keeps them.
#ifndef LUMENAR_LINUX_COPY_ATTRIBUTES_H
#define LUMENAR_LINUX_COPY_ATTRIBUTES_H

#include <sys/stat.h>

#include "folder_facts.h"

// False only when something the target's file system can hold could not be
// set; what it cannot hold (FAT keeps no mode) and an owner or group that
// cannot be kept do not fail the copy. A failure sets the last error.
bool KeepAttributes(int source, int target, const struct stat *from, const FolderFacts *folder);

#endif
