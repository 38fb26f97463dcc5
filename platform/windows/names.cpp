// Windows: the current directory and the directory search, as the core
// calls them in the process's code page. The system is asked in UTF-16 and
// each name is converted without best fit: "Łódź" never comes back as
// "Lodz", nor a fullwidth backslash as a backslash, so no name the core
// uses differs from the one on disk.
#include "platform_api.h"

#include <string.h>

#include "long_paths.h"
#include "names.h"
#include "system_functions.h"

// Room for any current directory the core can take (498 bytes) and for any
// name a search finds (MAX_PATH UTF-16 units), with some to spare.
enum { WIDE_CAPACITY = 1024, NARROW_CAPACITY = WIDE_CAPACITY * 3 };

// Converts wideLength UTF-16 units into at most capacity bytes, with no
// terminator; 0 when they do not fit. *lost tells whether a character was
// written as '?' because the code page lacks it.
static int Convert(const WCHAR *wide, int wideLength, UINT codePage, char *narrow, int capacity, bool *lost)
{
    *lost = false;
    if (wideLength <= 0 || capacity <= 0)
        return 0;
    if (codePage != CP_UTF8) {
        BOOL usedDefault = FALSE;
        int written = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, wideLength, narrow, capacity, "?",
                                          &usedDefault);
        *lost = usedDefault;
        return written;
    }
    // UTF-8 holds every character; what it cannot hold is a lone surrogate,
    // which is no character at all. (UTF-8 takes no flags for default
    // characters, so the scan marks them itself.)
    static WCHAR clean[WIDE_CAPACITY];
    if (wideLength > WIDE_CAPACITY)
        return 0;
    for (int i = 0; i < wideLength; i++) {
        WCHAR unit = wide[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < wideLength && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            clean[i] = unit;
            clean[i + 1] = wide[i + 1];
            i++;
        } else if (high || low) {
            clean[i] = L'?';
            *lost = true;
        } else {
            clean[i] = unit;
        }
    }
    return WideCharToMultiByte(CP_UTF8, 0, clean, wideLength, narrow, capacity, NULL, NULL);
}

bool NarrowName(const WCHAR *wide, UINT codePage, char *narrow, int capacity)
{
    int length = lstrlenW(wide);
    bool lost = false;
    int written = Convert(wide, length, codePage, narrow, capacity - 1, &lost);
    if (written > 0 || length == 0) {
        narrow[written] = '\0';
        return !lost;
    }
    // Too long for the buffer: the longest beginning that fits, marked.
    do {
        length--;
        written = Convert(wide, length, codePage, narrow, capacity - 2, &lost);
    } while (length > 0 && written == 0);
    narrow[written] = '?';
    narrow[written + 1] = '\0';
    return false;
}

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
    static WCHAR wide[WIDE_CAPACITY];
    static char narrow[NARROW_CAPACITY];
    DWORD wideLength = GetCurrentDirectoryW(WIDE_CAPACITY, wide);
    if (wideLength == 0)
        return 0;
    if (wideLength >= WIDE_CAPACITY || IsSystemFolder(wide) || !NarrowName(wide, GetACP(), narrow, sizeof narrow)) {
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
