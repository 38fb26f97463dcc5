// Linux: the current directory and making directories. A path in the kit
// folder or the target folder is reached through its held descriptor
// (ThroughHeld): entering the kit folder by its path is an fchdir to the
// folder the run holds, whatever the path leads to now.
#include "platform_api.h"

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <errno.h>
#include <unistd.h>

#include "last_error.h"
#include "held_folders.h"

DWORD GetCurrentDirectoryA(DWORD length, LPSTR buffer)
{
    static char current[PATH_MAX];
    if (!getcwd(current, sizeof current))
        return 0;
    size_t used = strlen(current);
    // Too small a buffer is left untouched; the answer is the size needed.
    if (used + 1 > length)
        return (DWORD)(used + 1);
    memcpy(buffer, current, used + 1);
    return (DWORD)used;
}

// A folder inside a held one is opened for search only, as chdir needs.
BOOL SetCurrentDirectoryA(LPCSTR path)
{
    HeldPath at = ThroughHeld(path);
    int entered;
    if (at.folder == AT_FDCWD) {
        entered = chdir(path);
    } else if (strcmp(at.rest, ".") == 0) {
        entered = fchdir(at.folder);
    } else {
        int folder = openat(at.folder, at.rest, O_PATH | O_DIRECTORY | O_CLOEXEC);
        entered = folder >= 0 ? fchdir(folder) : -1;
        int error = errno;
        if (folder >= 0)
            close(folder);
        errno = error;
    }
    if (entered == 0)
        return 1;
    SetLastErrorFromErrno(errno);
    return 0;
}

// The reason a folder could not be made is reported, so it is kept.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    HeldPath at = ThroughHeld(path);
    if (mkdirat(at.folder, at.rest, 0777) == 0) {
        NoteMadeFolder(path);
        return 1;
    }
    SetLastErrorFromErrno(errno);
    return 0;
}
