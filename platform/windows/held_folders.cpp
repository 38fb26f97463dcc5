// Windows: the folders held open while the run works in them.
#include "held_folders.h"

#include "long_paths.h"

// Each hold: the folder's entry, and the folder a link there leads to.
static HANDLE held[2][2] = { { INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE },
                             { INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE } };

// Traversal is the access a current directory has: it takes part in the
// sharing checks (reading attributes alone does not), and another open
// of the folder that shares reading and writing (its flush, a search, the
// rename of a file in it) still succeeds. Only an open for DELETE, which
// a rename or delete of the folder needs, is refused.
static HANDLE OpenToHold(const WCHAR *path, DWORD flags)
{
    return CreateFileW(path, FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, NULL);
}

void LetGoOfFolder(FolderHold hold)
{
    for (HANDLE &handle : held[hold]) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }
}

void HoldFolder(FolderHold hold, const char *folder)
{
    DWORD error = GetLastError();
    LetGoOfFolder(hold);
    WCHAR path[LONG_PATH_CAPACITY];
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE entry = LongPathOf(folder, path, LONG_PATH_CAPACITY) ? OpenToHold(path, FILE_FLAG_OPEN_REPARSE_POINT)
                                                                 : INVALID_HANDLE_VALUE;
    if (entry != INVALID_HANDLE_VALUE && GetFileInformationByHandle(entry, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        held[hold][0] = entry;
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            held[hold][1] = OpenToHold(path, 0);
    } else if (entry != INVALID_HANDLE_VALUE) {
        CloseHandle(entry);
    }
    SetLastError(error);
}
