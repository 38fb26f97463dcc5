// Linux: whether a path still names the current directory. A process's
// current directory is the folder itself, which goes with it when it is
// renamed, while a path names whatever is there now.
#include "platform_api.h"

#include <sys/stat.h>

BOOL IsCurrentDirectory(LPCSTR path)
{
    DWORD error = GetLastError();
    struct stat named, current;
    BOOL same = 1; // nothing to compare with: nothing is claimed
    if (stat(".", &current) == 0)
        same = stat(path, &named) == 0 && named.st_dev == current.st_dev && named.st_ino == current.st_ino;
    SetLastError(error);
    return same;
}
