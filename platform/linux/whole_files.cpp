// Linux: small whole files read, written durably, compared and removed,
// for the record of a batch's deletes and the run that checks it. A path in
// the kit folder or the target folder is reached through its held
// descriptor (ThroughHeld).
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "last_error.h"
#include "held_folders.h"

static BOOL FailWithErrno()
{
    SetLastErrorFromErrno(errno);
    return 0;
}

// Closes a descriptor; false (with the last error set) when the close
// reported an error and ok was still true.
static bool CloseChecked(int descriptor, bool ok)
{
    if (close(descriptor) != 0 && ok) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return ok;
}

// Puts a whole file's bytes, at place, on the disk in its folder's way
// (FlushMethods::wholeFile): the held folder's, or that of the file's own
// file system.
static bool WriteOut(HeldPath place, int file)
{
    const FolderFacts *held = strchr(place.rest, '/') ? nullptr : HeldFolderOf(place.folder);
    return (held ? held->flush : FlushMethodsOf(file))->wholeFile(file);
}

// The file is made anew: an older one is removed first, as fusefat garbles
// a file written over in place.
BOOL WriteWholeFile(LPCSTR path, const void *bytes, DWORD length)
{
    HeldPath place = ThroughHeld(path);
    if (unlinkat(place.folder, place.rest, 0) != 0 && errno != ENOENT) {
        // A folder in the file's place is said as such, not as a refusal.
        if (errno == EISDIR) {
            SetLastError(LUMENAR_ERROR_NOT_A_FILE);
            return 0;
        }
        return FailWithErrno();
    }
    int file = openat(place.folder, place.rest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0)
        return FailWithErrno();
    const char *at = (const char *)bytes;
    DWORD left = length;
    bool ok = true;
    while (ok && left > 0) {
        ssize_t written = write(file, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            SetLastErrorFromErrno(errno);
            ok = false;
        } else {
            at += written;
            left -= (DWORD)written;
        }
    }
    if (ok && !WriteOut(place, file)) {
        SetLastErrorFromErrno(errno);
        ok = false;
    }
    return CloseChecked(file, ok);
}

// Opens a regular file to read; anything else is refused, a symbolic link
// (which O_NOFOLLOW answers with ELOOP) as a link.
static int OpenRegular(const char *path, struct stat *seen)
{
    HeldPath at = ThroughHeld(path);
    int file = openat(at.folder, at.rest, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        if (errno == ELOOP)
            SetLastError(LUMENAR_ERROR_LINK);
        else
            SetLastErrorFromErrno(errno);
        return -1;
    }
    bool stated = fstat(file, seen) == 0;
    if (!stated || !S_ISREG(seen->st_mode)) {
        if (stated)
            SetLastError(LUMENAR_ERROR_NOT_A_FILE);
        else
            SetLastErrorFromErrno(errno);
        close(file);
        return -1;
    }
    return file;
}

// Reads up to capacity bytes, as many as there are; -1 on failure.
static ssize_t ReadUpTo(int file, char *buffer, size_t capacity)
{
    size_t got = 0;
    while (got < capacity) {
        ssize_t part = read(file, buffer + got, capacity - got);
        if (part < 0 && errno == EINTR)
            continue;
        if (part < 0) {
            SetLastErrorFromErrno(errno);
            return -1;
        }
        if (part == 0)
            break;
        got += (size_t)part;
    }
    return (ssize_t)got;
}

BOOL ReadWholeFile(LPCSTR path, void *buffer, DWORD capacity, DWORD *length)
{
    struct stat seen;
    int file = OpenRegular(path, &seen);
    if (file < 0)
        return 0;
    ssize_t got = ReadUpTo(file, (char *)buffer, capacity);
    char more;
    bool ok = got >= 0;
    if (ok && (DWORD)got == capacity && ReadUpTo(file, &more, 1) != 0) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        ok = false;
    }
    if (ok)
        *length = (DWORD)got;
    return CloseChecked(file, ok);
}

BOOL RemoveFile(LPCSTR path)
{
    HeldPath at = ThroughHeld(path);
    if (unlinkat(at.folder, at.rest, 0) != 0)
        return FailWithErrno();
    return 1;
}

BOOL GetRegularFileSize(LPCSTR path, unsigned long long *size)
{
    struct stat seen;
    HeldPath at = ThroughHeld(path);
    if (fstatat(at.folder, at.rest, &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return FailWithErrno();
    if (!S_ISREG(seen.st_mode)) {
        SetLastError(LUMENAR_ERROR_NOT_A_FILE);
        return 0;
    }
    *size = (unsigned long long)seen.st_size;
    return 1;
}

static char firstBytes[64 * 1024], secondBytes[64 * 1024];

BOOL CompareFiles(LPCSTR first, LPCSTR second, DWORD *relation)
{
    struct stat a, b;
    int one = OpenRegular(first, &a);
    if (one < 0)
        return 0;
    int two = OpenRegular(second, &b);
    if (two < 0) {
        DWORD error = GetLastError();
        close(one);
        SetLastError(error);
        return 0;
    }
    bool ok = true;
    *relation = FILES_SAME_BYTES;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        *relation = FILES_ONE_FILE;
    while (ok && *relation == FILES_SAME_BYTES) {
        ssize_t gotFirst = ReadUpTo(one, firstBytes, sizeof firstBytes);
        ssize_t gotSecond = gotFirst < 0 ? -1 : ReadUpTo(two, secondBytes, sizeof secondBytes);
        if (gotFirst < 0 || gotSecond < 0) {
            ok = false;
        } else if (memcmp(firstBytes, secondBytes, (size_t)(gotFirst < gotSecond ? gotFirst : gotSecond)) != 0 ||
                   gotFirst > gotSecond) {
            *relation = FILES_DIFFERENT;
        } else if (gotFirst < gotSecond) {
            *relation = FILES_PREFIX;
        } else if (gotFirst == 0) {
            break;
        }
    }
    ok = CloseChecked(two, ok);
    return CloseChecked(one, ok);
}
