// Linux: copying a file so that its target name only ever holds a complete
// copy, and deleting a name.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char copyBuffer[128 * 1024];

static bool WriteAll(int target, const char *data, ssize_t length)
{
    while (length > 0) {
        ssize_t written = write(target, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= written;
    }
    return true;
}

// Copies the rest of source into target: in the kernel where the file
// systems allow it, else through a buffer.
static bool CopyBytes(int source, int target, off_t expectedSize)
{
    bool kernelCopy = true;
    off_t copied = 0;
    for (;;) {
        ssize_t moved;
        if (kernelCopy) {
            moved = copy_file_range(source, nullptr, target, nullptr, 1 << 30, 0);
            // Some file systems report an empty file they cannot copy this
            // way; the buffered copy then finds the true end.
            if (moved == 0 && copied < expectedSize)
                kernelCopy = false;
            if (moved < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP))
                kernelCopy = false;
            if (!kernelCopy)
                continue;
        } else {
            moved = read(source, copyBuffer, sizeof copyBuffer);
            if (moved > 0 && !WriteAll(target, copyBuffer, moved))
                return false;
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return false;
        if (moved == 0)
            return true;
        copied += moved;
    }
}

// A name for the copy while it is being published, made from the target's
// own name: a run killed between naming and renaming leaves it behind, and
// the next copy to the same target clears it.
static bool MakeTemporaryName(const char *target, char *temporary, size_t capacity)
{
    const char *slash = strrchr(target, '/');
    const char *name = slash ? slash + 1 : target;
    int directoryLength = (int)(name - target);
    unsigned long long hash = 14695981039346656037ull;
    for (const char *c = name; *c; c++)
        hash = (hash ^ (unsigned char)*c) * 1099511628211ull;
    int length = snprintf(temporary, capacity, "%.*s.lumenar-%016llx.tmp", directoryLength, target, hash);
    return length > 0 && (size_t)length < capacity;
}

// Gives the unnamed file behind fd a name; fails if the name exists. The
// descriptor itself is linked where the kernel allows it (since Linux 6.10
// for the file's own opener, before that with CAP_DAC_READ_SEARCH); else
// through its name in /proc, a longer path walk. Which one works is
// remembered after the first refusal.
static bool LinkUnnamed(int fd, const char *name)
{
    static bool byDescriptor = true;
    if (byDescriptor) {
        if (linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        byDescriptor = false;
    }
    char procPath[64];
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, procPath, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
}

// Renames the temporary over newName; the temporary is gone afterwards
// whatever happened.
static bool RenameOver(const char *temporary, const char *newName)
{
    if (rename(temporary, newName) == 0)
        return true;
    unlink(temporary);
    return false;
}

// The process's file-creation mask, read once: a copy whose permissions
// the mask leaves alone needs no separate change of mode.
static mode_t CreationMask()
{
    static mode_t mask = (mode_t)-1;
    if (mask == (mode_t)-1) {
        mask = umask(0);
        umask(mask);
    }
    return mask;
}

// Opens the copy's file in the target's directory: unnamed where the file
// system can, so that nothing outlives a process that dies while copying.
static int OpenCopy(const char *newName, const char *temporary, mode_t mode, bool *unnamed)
{
    char directory[PATH_MAX];
    const char *slash = strrchr(newName, '/');
    if (!slash)
        strcpy(directory, ".");
    else if (slash == newName)
        strcpy(directory, "/");
    else
        snprintf(directory, sizeof directory, "%.*s", (int)(slash - newName), newName);

    int target = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    *unnamed = target >= 0;
    if (*unnamed || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return target;
    unlink(temporary);
    return open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

// True when a link to newName that failed with linkError may be retried as
// a replacement: the name must exist (EEXIST), replacing must be allowed,
// and the existing file must not be a directory, nor the source itself
// (through a hard link, or a folder that links back to the source's).
static bool MayReplace(int linkError, bool failIfExists, const char *newName, const struct stat *from)
{
    if (linkError != EEXIST || failIfExists)
        return false;
    struct stat to;
    if (stat(newName, &to) != 0)
        return errno == ENOENT; // a dangling link: the rename replaces the link itself
    return !S_ISDIR(to.st_mode) && !(to.st_dev == from->st_dev && to.st_ino == from->st_ino);
}

// Puts the finished unnamed copy under newName and closes it. A free name is
// taken at once. An existing one is replaced through the temporary name and
// a rename, made only after the copy closed cleanly (a write error can
// surface only at close), so that newName holds the old file or the whole
// copy, never anything else.
static bool PublishUnnamed(int target, const char *temporary, const char *newName, const struct stat *from,
                           bool failIfExists)
{
    if (LinkUnnamed(target, newName)) {
        if (close(target) == 0)
            return true;
        unlink(newName);
        return false;
    }
    if (!MayReplace(errno, failIfExists, newName, from)) {
        close(target);
        return false;
    }
    unlink(temporary);
    bool named = LinkUnnamed(target, temporary);
    if (close(target) != 0 || !named) {
        if (named)
            unlink(temporary);
        return false;
    }
    return RenameOver(temporary, newName);
}

// True when a link failed because the file system has no hard links
// (FAT, exFAT and the like), not because of the name.
static bool HasNoLinks(int linkError)
{
    return linkError == EPERM || linkError == EOPNOTSUPP || linkError == EMLINK || linkError == ENOSYS;
}

// Moves the temporary to newName unless that name exists, for file systems
// without hard links. Where the file system does not know the flag that
// makes a rename refuse to replace, the rename is made once the name was
// seen to be free; another process that takes the name between the look
// and the rename is replaced. Fails with EEXIST when the name is taken.
static bool RenameIfFree(const char *temporary, const char *newName)
{
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, newName, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    struct stat existing;
    if (lstat(newName, &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && rename(temporary, newName) == 0;
}

// The same for a copy written under the temporary name, already closed.
// Some file systems without links stamp a renamed file with the time of
// the rename (fusefat does), so there the times are set again afterwards;
// the copy under its final name is whole before and after.
static bool PublishNamed(const char *temporary, const char *newName, const struct stat *from, bool failIfExists)
{
    if (link(temporary, newName) == 0) {
        unlink(temporary);
        return true;
    }
    bool noLinks = HasNoLinks(errno);
    bool published = noLinks && RenameIfFree(temporary, newName);
    if (!published) {
        if (!MayReplace(errno, failIfExists, newName, from)) {
            unlink(temporary);
            return false;
        }
        published = RenameOver(temporary, newName);
    }
    if (published && noLinks) {
        const struct timespec times[2] = { from->st_atim, from->st_mtim };
        utimensat(AT_FDCWD, newName, times, 0);
    }
    return published;
}

// True when a change of mode failed because the file system keeps no
// permission bits (FAT refuses every change); the copy is whole all the same.
static bool KeepsNoMode(int chmodError)
{
    return chmodError == EPERM || chmodError == EOPNOTSUPP || chmodError == ENOSYS;
}

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists)
{
    // Opening never blocks (a FIFO) and takes no terminal; anything but a
    // regular file is refused before a byte is read.
    char temporary[PATH_MAX];
    if (!MakeTemporaryName(newName, temporary, sizeof temporary))
        return 0;
    int source = open(existingName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0)
        return 0;
    struct stat from;
    if (fstat(source, &from) != 0 || !S_ISREG(from.st_mode)) {
        close(source);
        return 0;
    }

    mode_t mode = from.st_mode & 0777;
    bool unnamed;
    int target = OpenCopy(newName, temporary, mode, &unnamed);
    if (target < 0) {
        close(source);
        return 0;
    }
    const struct timespec times[2] = { from.st_atim, from.st_mtim };
    bool copied = CopyBytes(source, target, from.st_size) &&
                  ((mode & CreationMask()) == 0 || fchmod(target, mode) == 0 || KeepsNoMode(errno)) &&
                  futimens(target, times) == 0;
    close(source);

    if (unnamed) {
        if (copied)
            return PublishUnnamed(target, temporary, newName, &from, failIfExists);
        close(target);
        return 0;
    }
    if (close(target) != 0 || !copied) {
        unlink(temporary);
        return 0;
    }
    return PublishNamed(temporary, newName, &from, failIfExists);
}

BOOL DeleteFileA(LPCSTR name)
{
    return unlink(name) == 0;
}
