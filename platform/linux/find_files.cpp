// Linux: the directory search, with the pattern rules of the Windows one.
#include "platform_api.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "../../installer/wildcard.h"

struct Search {
    DIR *directory;
    char pattern[MAX_PATH];
};

// A handful of searches may be open at once; the installer uses one.
enum { SEARCH_SLOTS = 8 };
static Search searches[SEARCH_SLOTS];

static HANDLE HandleOf(int slot)
{
    return (HANDLE)(intptr_t)(slot + 1);
}

static Search *SearchOf(HANDLE handle)
{
    intptr_t slot = (intptr_t)handle - 1;
    if (slot < 0 || slot >= SEARCH_SLOTS || !searches[slot].directory)
        return nullptr;
    return &searches[slot];
}

static bool IsDirectory(Search *search, const struct dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    // A link counts as what it points to, as a Windows search reports it.
    struct stat status;
    return fstatat(dirfd(search->directory), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// Fills the record with the next matching entry. At the end it returns false
// with ERROR_NO_MORE_FILES; when the folder cannot be read further, with
// ERROR_READ_FAULT, so that a caller can tell the two apart.
static bool NextMatch(Search *search, WIN32_FIND_DATAA *record)
{
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(search->directory);
        if (!entry) {
            SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : ERROR_READ_FAULT);
            return false;
        }
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (strlen(name) >= MAX_PATH || !MatchesWildcard(search->pattern, name))
            continue;
        record->dwFileAttributes = IsDirectory(search, entry) ? FILE_ATTRIBUTE_DIRECTORY : 0;
        if (name[0] == '.')
            record->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
        if (record->dwFileAttributes == 0)
            record->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        strcpy(record->cFileName, name);
        record->cAlternateFileName[0] = '\0';
        return true;
    }
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *record)
{
    int slot = 0;
    while (slot < SEARCH_SLOTS && searches[slot].directory)
        slot++;
    if (slot == SEARCH_SLOTS) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }

    // A pattern may name a directory before its last separator.
    const char *namePattern = strrchr(pattern, PATH_SEPARATOR_CHAR);
    char directoryName[MAX_PATH];
    if (namePattern) {
        size_t length = namePattern - pattern;
        if (length >= sizeof directoryName) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        memcpy(directoryName, pattern, length);
        directoryName[length] = '\0';
        if (length == 0)
            strcpy(directoryName, PATH_SEPARATOR);
        namePattern++;
    } else {
        strcpy(directoryName, ".");
        namePattern = pattern;
    }
    if (strlen(namePattern) >= MAX_PATH) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    Search *search = &searches[slot];
    search->directory = opendir(directoryName);
    if (!search->directory) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_READ_FAULT);
        return INVALID_HANDLE_VALUE;
    }
    strcpy(search->pattern, namePattern);
    if (!NextMatch(search, record)) {
        // Nothing matched is "not found", as on Windows.
        DWORD error = GetLastError() == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : GetLastError();
        FindClose(HandleOf(slot));
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return HandleOf(slot);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA *record)
{
    Search *search = SearchOf(handle);
    if (!search) {
        SetLastError(ERROR_READ_FAULT);
        return 0;
    }
    return NextMatch(search, record);
}

BOOL FindClose(HANDLE handle)
{
    Search *search = SearchOf(handle);
    if (!search)
        return 0;
    closedir(search->directory);
    search->directory = nullptr;
    return 1;
}
