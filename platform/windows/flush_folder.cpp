// Windows: the flush of a folder's entries.
#include "platform_api.h"

#include "held_files.h"
#include "long_paths.h"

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

// Every volume keeps the record for now.
BOOL DeletesMayBeCutShort(LPCSTR)
{
    return 1;
}
