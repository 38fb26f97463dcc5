// Windows: the kit's subfolders are made through their "\\?\" paths, as
// every other file operation of the layer, so that a deep kit folder (from
// 248 characters, where CreateDirectoryA stops) still gets its INCLUDE and
// LIB.
#include "platform_api.h"

#include "long_paths.h"

BOOL WINAPI LongCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security)
{
    WCHAR longPath[LONG_PATH_CAPACITY];
    if (!LongPathOf(path, longPath, LONG_PATH_CAPACITY))
        return FALSE;
    return CreateDirectoryW(longPath, security);
}
