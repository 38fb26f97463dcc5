// Linux: the current directory and making directories.
#include "platform_api.h"

#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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
    return chdir(path) == 0;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    return mkdir(path, 0777) == 0;
}
