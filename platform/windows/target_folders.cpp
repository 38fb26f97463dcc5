// Windows: one record per folder the layer has used. A run uses three (the
// kit folder, INCLUDE and LIB); a test program more, of which the oldest
// is forgotten.
#include "target_folders.h"

#include <string.h>

#include "long_paths.h"
#include "system_functions.h"

// When a ninth folder comes, the record made first gives up its slot. A forgotten folder that is
// used again starts anew: its facts are asked for again and its leftovers cleared again.
enum { KNOWN_FOLDERS = 8 };

struct FolderRecord {
    WCHAR path[LONG_PATH_CAPACITY];
    bool serialKnown;
    DWORD serial;
    bool unixLooked;
    WCHAR unixName[LONG_PATH_CAPACITY]; // empty: none usable
    bool leftoversCleared;
    bool flushLooked;
    DWORD flushRefusal; // ERROR_SUCCESS: the folder opens for its flush
};

static FolderRecord folders[KNOWN_FOLDERS];
static int folderCount, nextFolder;

// The record of path's folder, made when there is none; null when the
// folder's path is too long to keep.
static FolderRecord *RecordOf(const WCHAR *path)
{
    DWORD length = FolderLength(path);
    // A folder part of up to 783 units is kept, so the terminator below fits.
    if (length + 16 >= LONG_PATH_CAPACITY)
        return NULL;
    // The terminator test keeps a folder "KIT" from matching the record of "KITS". Case counts, so
    // another spelling of the same folder gets a record of its own.
    for (int i = 0; i < folderCount; i++)
        if (wcsncmp(folders[i].path, path, length) == 0 && folders[i].path[length] == L'\0')
            return &folders[i];
    FolderRecord *record = &folders[nextFolder];
    nextFolder = (nextFolder + 1) % KNOWN_FOLDERS;
    if (folderCount < KNOWN_FOLDERS)
        folderCount++;
    // A reused slot must lose its old flags, or the new folder would pass for one with a known
    // serial and cleared leftovers.
    memset(record, 0, sizeof *record);
    memcpy(record->path, path, length * sizeof(WCHAR));
    record->path[length] = L'\0';
    return record;
}

bool FolderSerialOf(const WCHAR *path, DWORD *serial)
{
    FolderRecord *record = RecordOf(path);
    if (record == NULL)
        return false;
    if (!record->serialKnown) {
        // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
        HANDLE handle = CreateFileW(record->path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, NULL);
        // A failure leaves serialKnown unset, so the next call tries again.
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        BY_HANDLE_FILE_INFORMATION info;
        bool known = GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
        if (!known)
            return false;
        record->serialKnown = true;
        record->serial = info.dwVolumeSerialNumber;
    }
    *serial = record->serial;
    return true;
}

// Wine's Linux path of a folder as a "\??\unix\..." name, or empty.
static void LearnUnixName(FolderRecord *record)
{
    typedef char *(CDECL * UnixNameFunction)(LPCWSTR);
    static LazySystemFunction lazyUnixName = { L"kernel32.dll", "wine_get_unix_file_name", false, NULL };
    UnixNameFunction unixName = (UnixNameFunction)LookUp(&lazyUnixName);
    // Set before the outcome is known: unlike the serial, a missing name is remembered and not
    // asked for again.
    record->unixLooked = true;
    record->unixName[0] = L'\0';
    char *bytes = unixName ? unixName(record->path) : NULL;
    if (bytes == NULL)
        return;
    static const WCHAR prefix[] = L"\\??\\unix";
    size_t length = strlen(bytes), prefixLength = wcslen(prefix);
    bool plain = bytes[0] == '/' && prefixLength + length < LONG_PATH_CAPACITY;
    for (size_t i = 0; plain && i < length; i++)
        plain = (unsigned char)bytes[i] >= 0x20 && (unsigned char)bytes[i] < 0x80 && bytes[i] != '\\';
    if (plain) {
        wcscpy(record->unixName, prefix);
        // Runs to length itself, to copy the terminator too.
        for (size_t i = 0; i <= length; i++)
            record->unixName[prefixLength + i] = bytes[i] == '/' ? L'\\' : (WCHAR)bytes[i];
    }
    HeapFree(GetProcessHeap(), 0, bytes);
}

bool UnixFolderOf(const WCHAR *path, WCHAR *unixFolder, DWORD capacity)
{
    FolderRecord *record = RecordOf(path);
    if (record == NULL)
        return false;
    if (!record->unixLooked)
        LearnUnixName(record);
    if (!record->unixName[0] || wcslen(record->unixName) >= capacity)
        return false;
    wcscpy(unixFolder, record->unixName);
    return true;
}

const WCHAR *FolderToClearOfLeftovers(const WCHAR *target)
{
    FolderRecord *record = RecordOf(target);
    if (record == NULL || record->leftoversCleared)
        return NULL;
    record->leftoversCleared = true;
    return record->path;
}

// The open is FlushFolder's; only a refusal of access counts, since a
// brief holder is waited for by the flush itself.
bool FolderOpensForFlush(const WCHAR *target)
{
    FolderRecord *record = RecordOf(target);
    if (record == NULL)
        return true;
    if (!record->flushLooked) {
        HANDLE folder = CreateFileW(record->path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        record->flushRefusal = ERROR_SUCCESS;
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        else if (GetLastError() == ERROR_ACCESS_DENIED)
            record->flushRefusal = ERROR_ACCESS_DENIED;
        record->flushLooked = true;
    }
    if (record->flushRefusal != ERROR_SUCCESS)
        SetLastError(record->flushRefusal);
    return record->flushRefusal == ERROR_SUCCESS;
}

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
