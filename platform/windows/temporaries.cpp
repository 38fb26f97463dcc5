// Windows: the copies' temporaries. A virus scanner may hold a new file
// without sharing for longer than a copy waits for it; a temporary it
// holds when its copy is given up cannot be removed then, so it is kept
// here and tried again at the end of the run, and told if it stays.
#include "platform_api.h"

#include <stdio.h>
#include <string.h>

#include "exact_names.h"
#include "file_identity.h"
#include "folder_facts.h"
#include "held_files.h"
#include "kit_lock.h"
#include "long_paths.h"
#include "names.h"
#include "temporaries.h"

HANDLE CreateTemporary(const WCHAR *target, WCHAR *temporary, DWORD attributes)
{
    static DWORD made;
    DWORD length = FolderLength(target);
    for (int attempt = 0; attempt < 16; attempt++) {
        if (length + 40 >= LONG_PATH_CAPACITY) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            break;
        }
        memcpy(temporary, target, length * sizeof(WCHAR));
        swprintf(temporary + length, LONG_PATH_CAPACITY - length, L"\\.lumenar-%lx-%lx.tmp",
                 (unsigned long)GetCurrentProcessId(), (unsigned long)made++);
        HANDLE file = OpenByExactName(temporary, GENERIC_READ | GENERIC_WRITE, 0, EXACT_CREATE_NEW, attributes, false);
        DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    DWORD error = GetLastError();
    temporary[0] = L'\0';
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// A leftover found by its name may be anything a kit holds: one that is
// not itself the entry (under Wine a Linux link, whose delete would remove
// the file it leads to) is neither changed nor removed.
static bool TryRemove(const WCHAR *temporary)
{
    if (!NameIsItself(temporary)) {
        SetLastError(LUMENAR_ERROR_LINK);
        return false;
    }
    SetFileAttributesW(temporary, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(temporary) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The temporaries this run could not remove, each with the error of its
// last removal. A batch gives up at most COPY_BATCH_FILES copies at once;
// beyond twice that the oldest are no longer tried again, but still told.
enum { REMAINING_CAPACITY = 2 * COPY_BATCH_FILES };
static WCHAR remaining[REMAINING_CAPACITY][LONG_PATH_CAPACITY];
static DWORD remainingErrors[REMAINING_CAPACITY];
static DWORD remainingCount;

void RemoveTemporary(const WCHAR *temporary)
{
    if (TryRemove(temporary))
        return;
    DWORD error = GetLastError();
    DWORD slot = remainingCount < REMAINING_CAPACITY ? remainingCount++ : REMAINING_CAPACITY - 1;
    wcscpy(remaining[slot], temporary);
    remainingErrors[slot] = error;
}

void ForgetRemainingTemporaries()
{
    remainingCount = 0;
}

DWORD RemoveRemainingTemporaries(void)
{
    DWORD kept = 0;
    for (DWORD i = 0; i < remainingCount; i++) {
        DWORD waited = 0;
        bool removed;
        while (!(removed = TryRemove(remaining[i])) && WaitForBriefHolder(GetLastError(), true, &waited)) {
        }
        if (removed)
            continue;
        remainingErrors[kept] = GetLastError();
        if (kept != i)
            wcscpy(remaining[kept], remaining[i]);
        kept++;
    }
    remainingCount = kept;
    return kept;
}

BOOL RemainingTemporary(DWORD index, LPSTR path, DWORD capacity, DWORD *error)
{
    if (index >= remainingCount || capacity == 0)
        return 0;
    // Told as the user knows the path, without the "\\?\" prefix.
    const WCHAR *shown = remaining[index];
    if (wcsncmp(shown, L"\\\\?\\", 4) == 0 && shown[5] == L':')
        shown += 4;
    NarrowName(shown, GetACP(), path, (int)capacity);
    *error = remainingErrors[index];
    return 1;
}

// Whether a name is one of the layer's temporaries: ".lumenar-", then hex
// digits and dashes, then ".tmp". No other name is ever removed as one.
static bool IsTemporaryName(const WCHAR *name)
{
    static const WCHAR prefix[] = L".lumenar-", suffix[] = L".tmp";
    size_t length = wcslen(name), prefixLength = wcslen(prefix), suffixLength = wcslen(suffix);
    if (length <= prefixLength + suffixLength || wcsncmp(name, prefix, prefixLength) != 0 ||
        wcscmp(name + length - suffixLength, suffix) != 0)
        return false;
    for (size_t i = prefixLength; i < length - suffixLength; i++)
        if (!wcschr(L"0123456789abcdef-", name[i]))
            return false;
    return true;
}

void ClearLeftoversOnce(const WCHAR *target)
{
    const WCHAR *folder = FolderToClearOfLeftovers(target);
    if (folder == NULL || !HoldsKitLock())
        return;
    size_t length = wcslen(folder);
    WCHAR path[LONG_PATH_CAPACITY];
    swprintf(path, LONG_PATH_CAPACITY, L"%ls\\.lumenar-*.tmp", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryName(found.cFileName) &&
            length + 1 + wcslen(found.cFileName) < LONG_PATH_CAPACITY) {
            swprintf(path, LONG_PATH_CAPACITY, L"%ls\\%ls", folder, found.cFileName);
            TryRemove(path);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
