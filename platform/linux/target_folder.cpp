// Linux: the target folder of a copy, looked up when it differs from the
// last one. The installer copies a whole job into one folder by its
// absolute path, so that is once per job; a relative path, which depends on
// the current directory, is looked up every time.
#include "target_folder.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static TargetFolder lastFolder;
static bool known;

const TargetFolder *FolderOf(const char *newName)
{
    const char *slash = strrchr(newName, '/');
    size_t length = !slash ? 1 : slash == newName ? 1 : (size_t)(slash - newName);
    const char *path = !slash ? "." : slash == newName ? "/" : newName;
    if (known && path[0] == '/' && length == lastFolder.length && memcmp(path, lastFolder.path, length) == 0)
        return &lastFolder;
    if (length >= sizeof lastFolder.path)
        return nullptr;
    memcpy(lastFolder.path, path, length);
    lastFolder.path[length] = '\0';
    lastFolder.length = length;
    lastFolder.hasDefaultAcl = getxattr(lastFolder.path, "system.posix_acl_default", nullptr, 0) > 0;
    struct stat folder;
    bool groupsInherited = stat(lastFolder.path, &folder) == 0 && (folder.st_mode & S_ISGID);
    lastFolder.newFileGroup = groupsInherited ? folder.st_gid : getegid();
    known = true;
    return &lastFolder;
}
