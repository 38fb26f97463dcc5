// Windows: one table of facts per folder the layer has used. A run uses
// three (the kit folder, INCLUDE and LIB); a test program more, of which
// the oldest is forgotten.
#include "folder_facts.h"

#include <string.h>

#include "long_paths.h"
#include "system_functions.h"

enum { KNOWN_FOLDERS = 8 };

struct FolderFacts {
    WCHAR path[LONG_PATH_CAPACITY];
    bool serialKnown;
    DWORD serial;
    bool unixLooked;
    WCHAR unixName[LONG_PATH_CAPACITY]; // empty: none usable
    bool leftoversCleared;
    bool flushLooked;
    DWORD flushRefusal; // ERROR_SUCCESS: the folder opens for its flush
};

static FolderFacts folders[KNOWN_FOLDERS];
static int folderCount, nextFolder;

// The facts of path's folder, made when there are none; null when the
// folder's path is too long to keep.
static FolderFacts *FactsOf(const WCHAR *path)
{
    DWORD length = FolderLength(path);
    if (length + 16 >= LONG_PATH_CAPACITY)
        return NULL;
    for (int i = 0; i < folderCount; i++)
        if (wcsncmp(folders[i].path, path, length) == 0 && folders[i].path[length] == L'\0')
            return &folders[i];
    FolderFacts *facts = &folders[nextFolder];
    nextFolder = (nextFolder + 1) % KNOWN_FOLDERS;
    if (folderCount < KNOWN_FOLDERS)
        folderCount++;
    memset(facts, 0, sizeof *facts);
    memcpy(facts->path, path, length * sizeof(WCHAR));
    facts->path[length] = L'\0';
    return facts;
}

bool FolderSerialOf(const WCHAR *path, DWORD *serial)
{
    FolderFacts *facts = FactsOf(path);
    if (facts == NULL)
        return false;
    if (!facts->serialKnown) {
        HANDLE handle = CreateFileW(facts->path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        BY_HANDLE_FILE_INFORMATION info;
        bool known = GetFileInformationByHandle(handle, &info);
        CloseHandle(handle);
        if (!known)
            return false;
        facts->serialKnown = true;
        facts->serial = info.dwVolumeSerialNumber;
    }
    *serial = facts->serial;
    return true;
}

// Wine's Linux path of a folder as a "\??\unix\..." name, or empty.
static void LearnUnixName(FolderFacts *facts)
{
    typedef char *(CDECL * UnixNameFunction)(LPCWSTR);
    static LazySystemFunction lazyUnixName = { L"kernel32.dll", "wine_get_unix_file_name", false, NULL };
    UnixNameFunction unixName = (UnixNameFunction)LookUp(&lazyUnixName);
    facts->unixLooked = true;
    facts->unixName[0] = L'\0';
    char *bytes = unixName ? unixName(facts->path) : NULL;
    if (bytes == NULL)
        return;
    static const WCHAR prefix[] = L"\\??\\unix";
    size_t length = strlen(bytes), prefixLength = wcslen(prefix);
    bool plain = bytes[0] == '/' && prefixLength + length < LONG_PATH_CAPACITY;
    for (size_t i = 0; plain && i < length; i++)
        plain = (unsigned char)bytes[i] >= 0x20 && (unsigned char)bytes[i] < 0x80 && bytes[i] != '\\';
    if (plain) {
        wcscpy(facts->unixName, prefix);
        for (size_t i = 0; i <= length; i++)
            facts->unixName[prefixLength + i] = bytes[i] == '/' ? L'\\' : (WCHAR)bytes[i];
    }
    HeapFree(GetProcessHeap(), 0, bytes);
}

bool UnixFolderOf(const WCHAR *path, WCHAR *unixFolder, DWORD capacity)
{
    FolderFacts *facts = FactsOf(path);
    if (facts == NULL)
        return false;
    if (!facts->unixLooked)
        LearnUnixName(facts);
    if (!facts->unixName[0] || wcslen(facts->unixName) >= capacity)
        return false;
    wcscpy(unixFolder, facts->unixName);
    return true;
}

const WCHAR *FolderToClearOfLeftovers(const WCHAR *target)
{
    FolderFacts *facts = FactsOf(target);
    if (facts == NULL || facts->leftoversCleared)
        return NULL;
    facts->leftoversCleared = true;
    return facts->path;
}

// The open is FlushFolder's; only a refusal of access counts, since a
// brief holder is waited for by the flush itself.
bool FolderOpensForFlush(const WCHAR *target)
{
    FolderFacts *facts = FactsOf(target);
    if (facts == NULL)
        return true;
    if (!facts->flushLooked) {
        HANDLE folder = CreateFileW(facts->path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        facts->flushRefusal = ERROR_SUCCESS;
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        else if (GetLastError() == ERROR_ACCESS_DENIED)
            facts->flushRefusal = ERROR_ACCESS_DENIED;
        facts->flushLooked = true;
    }
    if (facts->flushRefusal != ERROR_SUCCESS)
        SetLastError(facts->flushRefusal);
    return facts->flushRefusal == ERROR_SUCCESS;
}
