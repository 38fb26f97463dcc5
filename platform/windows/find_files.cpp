// Windows: the directory search, as the core calls it in the process's
// code page. The system is asked in UTF-16 and each name found is
// converted without best fit (names.h), or marked where it does not come
// through as itself.
#include "platform_api.h"

#include <string.h>

#include "long_paths.h"
#include "names.h"
#include "system_functions.h"

// The folder of the search under way, for the check below.
static WCHAR searchFolder[LONG_PATH_CAPACITY];

// Under Wine a Linux name whose bytes are not UTF-8 comes through with a
// U+FFFD for each byte Wine could not read, and that name leads to another
// Linux name (or to the first of several such names that Wine's search by
// name finds). So a found name with U+FFFD is asked back of Wine: it is
// itself only when its Linux name is its own UTF-8 form. On Windows, where
// wine_get_unix_file_name is missing, U+FFFD is a character like any other.
static bool ComesBackAsItself(const WCHAR *name)
{
    if (!wcschr(name, 0xFFFD) || searchFolder[0] == L'\0')
        return true;
    typedef char *(CDECL * UnixNameFunction)(LPCWSTR);
    static LazySystemFunction lazyUnixName = { L"kernel32.dll", "wine_get_unix_file_name", false, NULL };
    UnixNameFunction unixName = (UnixNameFunction)LookUp(&lazyUnixName);
    if (unixName == NULL)
        return true;
    WCHAR path[LONG_PATH_CAPACITY];
    char own[MAX_PATH * 3];
    if (wcslen(searchFolder) + 1 + wcslen(name) >= LONG_PATH_CAPACITY ||
        WideCharToMultiByte(CP_UTF8, 0, name, -1, own, sizeof own, NULL, NULL) == 0)
        return false;
    wcscpy(path, searchFolder);
    wcscat(path, L"\\");
    wcscat(path, name);
    char *bytes = unixName(path);
    if (bytes == NULL)
        return false;
    const char *last = strrchr(bytes, '/');
    bool same = strcmp(last ? last + 1 : bytes, own) == 0;
    HeapFree(GetProcessHeap(), 0, bytes);
    return same;
}

// Writes a name into a record's field: the code page's form, or, for a
// name that is not itself, the marked one ('?' for each U+FFFD). True when
// the name came through whole.
static bool NarrowFoundName(const WCHAR *name, UINT codePage, char *narrow, int capacity)
{
    if (!NarrowName(name, codePage, narrow, capacity))
        return false;
    if (ComesBackAsItself(name))
        return true;
    WCHAR marked[MAX_PATH];
    lstrcpynW(marked, name, MAX_PATH);
    for (WCHAR *unit = marked; *unit; unit++)
        if (*unit == 0xFFFD)
            *unit = L'?';
    NarrowName(marked, codePage, narrow, capacity);
    return false;
}

// Under Wine a Linux name may hold a '?' of its own, which no Windows name
// holds; so that the core can tell it from the layer's mark, a found
// name's record leaves ERROR_NO_UNICODE_TRANSLATION as the last error when
// it holds marks, and ERROR_SUCCESS when it is the name on disk.
static void CopyRecord(const WIN32_FIND_DATAW &wide, LPWIN32_FIND_DATAA record)
{
    record->dwFileAttributes = wide.dwFileAttributes;
    record->ftCreationTime = wide.ftCreationTime;
    record->ftLastAccessTime = wide.ftLastAccessTime;
    record->ftLastWriteTime = wide.ftLastWriteTime;
    record->nFileSizeHigh = wide.nFileSizeHigh;
    record->nFileSizeLow = wide.nFileSizeLow;
    record->dwReserved0 = wide.dwReserved0;
    record->dwReserved1 = wide.dwReserved1;
    UINT codePage = GetACP();
    NarrowName(wide.cAlternateFileName, codePage, record->cAlternateFileName, sizeof record->cAlternateFileName);
    bool whole = NarrowFoundName(wide.cFileName, codePage, record->cFileName, sizeof record->cFileName);
    SetLastError(whole ? ERROR_SUCCESS : ERROR_NO_UNICODE_TRANSLATION);
}

HANDLE WINAPI LosslessFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA record)
{
    WCHAR widePattern[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pattern, -1, widePattern, MAX_PATH)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // The folder searched, as a full path, for the names' check.
    DWORD length = GetFullPathNameW(widePattern, LONG_PATH_CAPACITY, searchFolder, NULL);
    if (length == 0 || length >= LONG_PATH_CAPACITY)
        searchFolder[0] = L'\0';
    else
        searchFolder[FolderLength(searchFolder)] = L'\0';
    WIN32_FIND_DATAW wide;
    HANDLE search = FindFirstFileW(widePattern, &wide);
    if (search != INVALID_HANDLE_VALUE)
        CopyRecord(wide, record);
    return search;
}

BOOL WINAPI LosslessFindNextFileA(HANDLE search, LPWIN32_FIND_DATAA record)
{
    WIN32_FIND_DATAW wide;
    if (!FindNextFileW(search, &wide))
        return FALSE;
    CopyRecord(wide, record);
    return TRUE;
}
