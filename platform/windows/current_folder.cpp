// Windows: the current directory, as the core takes it in the process's
// code page (names.h), and whether a path still names it, by the folders'
// identities (volume serial number and file index). Windows keeps a
// process's current directory from being renamed, and so does Wine for
// Windows programs; a Linux process renames it all the same.
#include "platform_api.h"

#include <string.h>

#include "long_paths.h"
#include "names.h"

// The Windows folder and the system folders are never a kit's folder: a
// program started with too long a path, or elevated, can land there.
static bool IsSystemFolder(const WCHAR *path)
{
    typedef UINT(WINAPI * FolderQuery)(LPWSTR, UINT);
    // The 32-bit system folder on 64-bit Windows, where the query fails on
    // 32-bit Windows.
    static const FolderQuery queries[] = { GetWindowsDirectoryW, GetSystemWindowsDirectoryW, GetSystemDirectoryW,
                                           GetSystemWow64DirectoryW };
    for (FolderQuery query : queries) {
        WCHAR folder[MAX_PATH];
        UINT length = query(folder, MAX_PATH);
        if (length > 0 && length < MAX_PATH && CompareStringOrdinal(path, -1, folder, -1, TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

DWORD WINAPI LosslessGetCurrentDirectoryA(DWORD length, LPSTR buffer)
{
    static WCHAR wide[NAME_WIDE_CAPACITY];
    static char narrow[NAME_NARROW_CAPACITY];
    DWORD wideLength = GetCurrentDirectoryW(NAME_WIDE_CAPACITY, wide);
    if (wideLength == 0)
        return 0;
    if (wideLength >= NAME_WIDE_CAPACITY || IsSystemFolder(wide) || !NarrowName(wide, GetACP(), narrow, sizeof narrow)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Too small a buffer is left untouched; the answer is the size needed.
    size_t used = strlen(narrow);
    if (used + 1 > length)
        return (DWORD)(used + 1);
    memcpy(buffer, narrow, used + 1);
    return (DWORD)used;
}

// The identity of the folder at path; false when it cannot be opened.
static bool FolderIdentity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    static WCHAR longPath[LONG_PATH_CAPACITY];
    if (!LongPathOf(path, longPath, LONG_PATH_CAPACITY))
        return false;
    HANDLE folder = CreateFileW(longPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(folder, info);
    CloseHandle(folder);
    return known;
}

BOOL IsCurrentDirectory(LPCSTR path)
{
    DWORD error = GetLastError();
    BY_HANDLE_FILE_INFORMATION named, current;
    BOOL same = TRUE; // nothing to compare with: nothing is claimed
    if (FolderIdentity(".", &current))
        same = FolderIdentity(path, &named) && named.dwVolumeSerialNumber == current.dwVolumeSerialNumber &&
               named.nFileIndexHigh == current.nFileIndexHigh && named.nFileIndexLow == current.nFileIndexLow;
    SetLastError(error);
    return same;
}
