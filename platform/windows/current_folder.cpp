// Windows: whether a path still names the current directory, by the
// folders' identities (volume serial number and file index). Windows keeps
// a process's current directory from being renamed, and so does Wine for
// Windows programs; a Linux process renames it all the same.
#include "platform_api.h"

#include "long_paths.h"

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
