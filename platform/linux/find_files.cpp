// Linux: the directory search, with the pattern rules of the Windows one.
#include "platform_api.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "wildcard.h"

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

// Fills the record with the next matching entry; false at the end.
static bool NextMatch(Search *search, WIN32_FIND_DATAA *record)
{
    while (struct dirent *entry = readdir(search->directory)) {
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
    return false;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *record)
{
    int slot = 0;
    while (slot < SEARCH_SLOTS && searches[slot].directory)
        slot++;
    if (slot == SEARCH_SLOTS)
        return INVALID_HANDLE_VALUE;

    // A pattern may name a directory before its last separator.
    const char *namePattern = strrchr(pattern, PATH_SEPARATOR_CHAR);
    char directoryName[MAX_PATH];
    if (namePattern) {
        size_t length = namePattern - pattern;
        if (length >= sizeof directoryName)
            return INVALID_HANDLE_VALUE;
        memcpy(directoryName, pattern, length);
        directoryName[length] = '\0';
        if (length == 0)
            strcpy(directoryName, PATH_SEPARATOR);
        namePattern++;
    } else {
        strcpy(directoryName, ".");
        namePattern = pattern;
    }
    if (strlen(namePattern) >= MAX_PATH)
        return INVALID_HANDLE_VALUE;

    Search *search = &searches[slot];
    search->directory = opendir(directoryName);
    if (!search->directory)
        return INVALID_HANDLE_VALUE;
    strcpy(search->pattern, namePattern);
    if (!NextMatch(search, record)) {
        FindClose(HandleOf(slot));
        return INVALID_HANDLE_VALUE;
    }
    return HandleOf(slot);
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA *record)
{
    Search *search = SearchOf(handle);
    return search && NextMatch(search, record);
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
