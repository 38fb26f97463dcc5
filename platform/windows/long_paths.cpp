// Windows: names of the code page turned into "\\?\" paths. Such a path is
// handed to the file system as it is, so it is made absolute and clean
// (backslashes, no "." or "..") first, by GetFullPathNameW, which has no
// length limit of its own.
#include "platform_api.h"

#include "device_names.h"
#include "long_paths.h"

#include <string.h>

bool LongPathOf(const char *name, WCHAR *path, DWORD capacity)
{
    WCHAR wide[LONG_PATH_CAPACITY];
    WCHAR full[LONG_PATH_CAPACITY];
    if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, LONG_PATH_CAPACITY)) {
        SetLastError(GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : ERROR_INVALID_NAME);
        return false;
    }
    if (IsDeviceName(wide)) {
        SetLastError(LUMENAR_ERROR_DEVICE_NAME);
        return false;
    }
    DWORD length = GetFullPathNameW(wide, LONG_PATH_CAPACITY, full, NULL);
    if (length == 0)
        return false;
    if (length >= LONG_PATH_CAPACITY) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    // A device ("\\.\" from a name the check above missed) is never a
    // kit's file; a path with the prefix already stays as it is; a share's
    // path becomes "\\?\UNC\server\share\...".
    const WCHAR *rest = full;
    const WCHAR *prefix = L"\\\\?\\";
    if (wcsncmp(full, L"\\\\.\\", 4) == 0) {
        SetLastError(LUMENAR_ERROR_DEVICE_NAME);
        return false;
    }
    if (wcsncmp(full, L"\\\\?\\", 4) == 0) {
        prefix = L"";
    } else if (wcsncmp(full, L"\\\\", 2) == 0) {
        prefix = L"\\\\?\\UNC\\";
        rest = full + 2;
    }
    size_t prefixLength = wcslen(prefix), restLength = wcslen(rest);
    if (prefixLength + restLength >= capacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    memcpy(path, prefix, prefixLength * sizeof(WCHAR));
    memcpy(path + prefixLength, rest, (restLength + 1) * sizeof(WCHAR));
    return true;
}

DWORD FolderLength(const WCHAR *path)
{
    const WCHAR *separator = wcsrchr(path, L'\\');
    return separator ? (DWORD)(separator - path) : 0;
}
