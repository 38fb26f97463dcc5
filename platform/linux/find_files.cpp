// Linux: the directory search, with the pattern rules of the Windows one.
//
// A search reads its folder whole when it begins, keeps the entries that
// match, and hands them back in the order of their inode numbers. On the
// usual file systems that is the order in which the files were made, and so
// the order of their inodes and data on the disk, which a walk touching
// every file then reads with little seeking (fts and rm -r sort large
// folders the same way). ext4 itself hands entries back in the order of a
// hash of their names, which scatters those reads.
//
// Entries deleted while the search goes on no longer matter: everything it
// hands back was read before the first entry was, so deleting the entries
// one by one, as the installer does, cannot make the search skip or repeat
// one. An entry that vanishes after the read is still handed back, and
// whatever the caller then does with it fails as it would for any file
// that vanished a moment later.
#include "platform_api.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../common/wildcard.h"

// One kept entry: its inode, for the order; where its name starts in the
// search's buffer of names; and its type as the folder reported it.
struct Entry {
    ino_t inode;
    uint32_t nameOffset;
    unsigned char type;
};

// What a search keeps: the folder, open for telling what a link points to;
// the matching names one after another in one growing buffer; one small
// fixed-size entry per name; the next entry to hand back; and how the read
// of the folder ended.
struct Search {
    DIR *directory;
    char *names;
    size_t namesUsed, namesCapacity;
    Entry *entries;
    size_t entryCount, entryCapacity, next;
    DWORD endError;
};

// The installer runs one search at a time, so there is one; its handle is
// a fixed non-null value.
static Search search;
static const HANDLE searchHandle = (HANDLE)(intptr_t)1;

static Search *SearchOf(HANDLE handle)
{
    return handle == searchHandle && search.directory ? &search : nullptr;
}

// Makes room for `more` items of `size` bytes behind `used`, doubling the
// block; false when the memory is not there (the block is then unchanged).
static bool Reserve(void **block, size_t *capacity, size_t used, size_t more, size_t size)
{
    if (used + more <= *capacity)
        return true;
    size_t grown = *capacity ? *capacity : 4096 / size;
    while (grown < used + more)
        grown *= 2;
    void *larger = realloc(*block, grown * size);
    if (!larger)
        return false;
    *block = larger;
    *capacity = grown;
    return true;
}

static bool Keep(Search *search, const struct dirent *entry)
{
    size_t length = strlen(entry->d_name) + 1;
    if (search->namesUsed + length > UINT32_MAX ||
        !Reserve((void **)&search->names, &search->namesCapacity, search->namesUsed, length, 1) ||
        !Reserve((void **)&search->entries, &search->entryCapacity, search->entryCount, 1, sizeof(Entry)))
        return false;
    memcpy(search->names + search->namesUsed, entry->d_name, length);
    search->entries[search->entryCount++] = { entry->d_ino, (uint32_t)search->namesUsed, entry->d_type };
    search->namesUsed += length;
    return true;
}

static int ByInode(const void *left, const void *right)
{
    const Entry *a = (const Entry *)left, *b = (const Entry *)right;
    if (a->inode != b->inode)
        return a->inode < b->inode ? -1 : 1;
    // Hard links to one file in one folder: keep the folder's order.
    return a->nameOffset < b->nameOffset ? -1 : a->nameOffset > b->nameOffset;
}

// Reads the whole folder and keeps the entries that match the pattern, in
// inode order. A read error or a lack of memory part-way keeps what was
// read before it, and the search ends with that error once those entries
// are handed back, so that a caller learns it has not seen everything.
static void ReadFolder(Search *search, const char *pattern)
{
    search->endError = ERROR_NO_MORE_FILES;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(search->directory);
        if (!entry) {
            if (errno != 0)
                search->endError = ERROR_READ_FAULT;
            break;
        }
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (strlen(name) >= MAX_PATH || !MatchesWildcard(pattern, name))
            continue;
        if (!Keep(search, entry)) {
            search->endError = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
    }
    if (search->entryCount > 1)
        qsort(search->entries, search->entryCount, sizeof(Entry), ByInode);
}

static bool IsDirectory(Search *search, const Entry *entry, const char *name)
{
    if (entry->type == DT_DIR)
        return true;
    if (entry->type != DT_UNKNOWN && entry->type != DT_LNK)
        return false;
    // A link counts as what it points to, as a Windows search reports it.
    struct stat status;
    return fstatat(dirfd(search->directory), name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

// Fills found with the next kept entry. At the end it returns false
// with ERROR_NO_MORE_FILES; when the folder could not be read to its end,
// with the error that stopped the read, so that a caller can tell the two
// apart.
static bool NextMatch(Search *search, WIN32_FIND_DATAA *found)
{
    if (search->next == search->entryCount) {
        SetLastError(search->endError);
        return false;
    }
    const Entry *entry = &search->entries[search->next++];
    const char *name = search->names + entry->nameOffset;
    found->dwFileAttributes = IsDirectory(search, entry, name) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (name[0] == '.')
        found->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    if (found->dwFileAttributes == 0)
        found->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    strcpy(found->cFileName, name);
    return true;
}

// The search covers the current directory: the pattern is a name pattern
// alone, as the installer hands it over.
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *found)
{
    if (search.directory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY); // a search is open already
        return INVALID_HANDLE_VALUE;
    }
    if (strlen(pattern) >= MAX_PATH || strchr(pattern, PATH_SEPARATOR_CHAR)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    search = Search{};
    search.directory = opendir(".");
    if (!search.directory) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_READ_FAULT);
        return INVALID_HANDLE_VALUE;
    }
    ReadFolder(&search, pattern);
    if (!NextMatch(&search, found)) {
        // Nothing matched is "not found", as on Windows.
        DWORD error = GetLastError() == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : GetLastError();
        FindClose(searchHandle);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return searchHandle;
}

BOOL FindNextFileA(HANDLE handle, WIN32_FIND_DATAA *found)
{
    Search *open = SearchOf(handle);
    if (!open) {
        SetLastError(ERROR_READ_FAULT);
        return 0;
    }
    return NextMatch(open, found);
}

BOOL FindClose(HANDLE handle)
{
    Search *open = SearchOf(handle);
    if (!open)
        return 0;
    closedir(open->directory);
    free(open->names);
    free(open->entries);
    *open = Search{};
    return 1;
}
