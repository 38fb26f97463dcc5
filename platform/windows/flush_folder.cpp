// Windows: the flush of a folder's entries, and whether a delete there can
// be cut short by a power cut.
#include "platform_api.h"

#include <wchar.h>

#include "flush_folder.h"
#include "held_files.h"
#include "long_paths.h"
#include "system_functions.h"

// The folder's own flush makes its entries durable: on NTFS and FAT a
// flush of the folder's handle, under Wine fsync of the Linux folder. A
// file system that has no such flush (it answers that the request is not
// one it knows) keeps its folders itself, and counts as flushed.
BOOL FlushFolder(LPCSTR folder)
{
    WCHAR path[LONG_PATH_CAPACITY];
    if (!LongPathOf(folder, path, LONG_PATH_CAPACITY))
        return 0;
    DWORD waited = 0;
    HANDLE handle = OpenWaitingForHolder(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         FILE_FLAG_BACKUP_SEMANTICS, OPEN_BY_SYSTEM, false, &waited);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    BOOL flushed = FlushFileBuffers(handle);
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!flushed && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED))
        flushed = 1;
    if (!flushed)
        SetLastError(error);
    return flushed;
}

// No Windows file system is known here to keep its changes in order on
// the disk, so ordering a folder's changes is flushing them.
BOOL OrderFolder(LPCSTR folder)
{
    return FlushFolder(folder);
}

// Whether Wine gives the folder a Linux name. Wine then answers a file
// system's name itself ("NTFS" for a folder on ext4, an error for one on a
// FUSE mount, whatever the Linux file system below is), so its answer
// tells nothing of how a delete there reaches the disk.
static bool IsWineFolder(const WCHAR *path)
{
    typedef char *(CDECL * UnixNameFunction)(LPCWSTR);
    static LazySystemFunction lazyUnixName = { L"kernel32.dll", "wine_get_unix_file_name", false, NULL };
    UnixNameFunction unixName = (UnixNameFunction)LookUp(&lazyUnixName);
    char *bytes = unixName ? unixName(path) : NULL;
    if (bytes == NULL)
        return false;
    HeapFree(GetProcessHeap(), 0, bytes);
    return true;
}

// Whether the folder lies on a share or a drive mapped to one: its server
// names a file system, but what lies below is the server's to know.
static bool IsOnShare(const WCHAR *path)
{
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0)
        return true;
    WCHAR root[] = L"?:\\";
    if (wcslen(path) < 6 || path[5] != L':')
        return false;
    root[0] = path[4];
    return GetDriveTypeW(root) == DRIVE_REMOTE;
}

// The name of the file system the folder lies on, from a handle of the
// folder itself (a volume mounted in a folder answers for itself), else
// from its volume's root.
static bool FileSystemOf(const WCHAR *path, WCHAR *name, DWORD capacity)
{
    HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    bool known = folder != INVALID_HANDLE_VALUE &&
                 GetVolumeInformationByHandleW(folder, NULL, 0, NULL, NULL, NULL, name, capacity);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    WCHAR root[LONG_PATH_CAPACITY];
    return known || (GetVolumePathNameW(path, root, LONG_PATH_CAPACITY) &&
                     GetVolumeInformationW(root, NULL, 0, NULL, NULL, NULL, name, capacity));
}

// NTFS and ReFS log each change of their folders and replay or undo it
// whole after a cut; FAT, FAT32 and exFAT do not (docs/design.md "After a
// power cut"), and neither, as far as the layer knows, does anything else.
bool OnLoggedVolume(const WCHAR *folder)
{
    WCHAR name[MAX_PATH + 1];
    if (IsWineFolder(folder) || IsOnShare(folder) || !FileSystemOf(folder, name, MAX_PATH + 1))
        return false;
    return _wcsicmp(name, L"NTFS") == 0 || _wcsicmp(name, L"ReFS") == 0;
}

BOOL DeletesMayBeCutShort(LPCSTR folder)
{
    WCHAR path[LONG_PATH_CAPACITY];
    return !LongPathOf(folder, path, LONG_PATH_CAPACITY) || !OnLoggedVolume(path);
}
