// Linux: the current directory and making directories.
#include "platform_api.h"

#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <errno.h>
#include <unistd.h>

#include "last_error.h"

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

BOOL SetCurrentDirectoryA(LPCSTR path)
{
    if (chdir(path) == 0)
        return 1;
    SetLastErrorFromErrno(errno);
    return 0;
}

// The reason a folder could not be made is reported, so it is kept.
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    if (mkdir(path, 0777) == 0)
        return 1;
    SetLastErrorFromErrno(errno);
    return 0;
}
