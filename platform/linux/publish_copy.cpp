// Linux: a copy is written as an unnamed file (O_TMPFILE) and linked under
// its name when whole; where the file system has no unnamed files it is
// written under a temporary name and linked, or, without hard links (FAT,
// exFAT), renamed. An existing target is replaced by a rename.
#include "publish_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kit_lock.h"
#include "pending_temporary.h"
#include "own_copies.h"

// The copy's temporary name beside newName, made from newName itself: a
// run killed while it exists leaves it behind, and the next copy to the
// same target clears it. Made only where it is needed, which a copy to a
// free name on a file system with unnamed files is not. A run without the
// kit folder's lock may share the folder with another run, which would
// clear this run's temporary while it is written and publish its own
// half-written one under that name; such a run adds its process number, so
// that every temporary is its writer's own, and leaves what a killed run
// left to be removed by hand.
static bool MakeTemporaryName(const char *newName, char *temporary)
{
    const size_t capacity = PATH_MAX;
    const char *slash = strrchr(newName, '/');
    const char *name = slash ? slash + 1 : newName;
    int directoryLength = (int)(name - newName);
    unsigned long long hash = 14695981039346656037ull;
    for (const char *c = name; *c; c++)
        hash = (hash ^ (unsigned char)*c) * 1099511628211ull;
    int length = HoldsKitLock()
                     ? snprintf(temporary, capacity, "%.*s.lumenar-%016llx.tmp", directoryLength, newName, hash)
                     : snprintf(temporary, capacity, "%.*s.lumenar-%016llx-%ld.tmp", directoryLength, newName, hash,
                                (long)getpid());
    return length > 0 && (size_t)length < capacity;
}

int OpenCopy(const TargetFolder *folder, const char *newName, char *temporary, mode_t mode, bool *unnamed)
{
    int target = open(folder->path, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    *unnamed = target >= 0;
    if (*unnamed || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return target;
    if (!MakeTemporaryName(newName, temporary))
        return -1;
    SetPendingTemporary(temporary);
    unlink(temporary);
    target = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (target < 0)
        ClearPendingTemporary();
    return target;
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
    bool renamed = rename(temporary, newName) == 0;
    if (renamed)
        ClearPendingTemporary();
    else
        RemovePendingTemporary();
    return renamed;
}

// True when a link to newName that failed with linkError may be retried as
// a replacement: the name must exist (EEXIST), replacing must be allowed,
// and the existing file must not be a directory, nor the source itself
// (through a hard link, or a folder that links back to the source's), nor
// a copy this run put there under a name the file system takes for this.
static bool MayReplace(int linkError, bool failIfExists, const char *newName, const struct stat *from)
{
    if (linkError != EEXIST || failIfExists)
        return false;
    struct stat to;
    if (stat(newName, &to) != 0)
        return errno == ENOENT; // a dangling link: the rename replaces the link itself
    return !S_ISDIR(to.st_mode) && !(to.st_dev == from->st_dev && to.st_ino == from->st_ino) &&
           !IsOwnCopy(newName, &to);
}

// Puts the finished unnamed copy under newName and closes it. A free name is
// taken at once. An existing one is replaced through the temporary name and
// a rename, made only after the copy closed cleanly (a write error can
// surface only at close), so that newName holds the old file or the whole
// copy, never anything else. *published is the copy's own status.
static bool PublishUnnamed(int target, char *temporary, const char *newName, const struct stat *from,
                           bool failIfExists, struct stat *published)
{
    if (fstat(target, published) != 0)
        *published = *from;
    if (LinkUnnamed(target, newName)) {
        if (close(target) == 0)
            return true;
        unlink(newName);
        return false;
    }
    if (!MayReplace(errno, failIfExists, newName, from) || !MakeTemporaryName(newName, temporary)) {
        close(target);
        return false;
    }
    SetPendingTemporary(temporary);
    unlink(temporary);
    bool named = LinkUnnamed(target, temporary);
    if (close(target) != 0 || !named) {
        RemovePendingTemporary();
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
// the rename (fusefat does), so after a rename the times are set again;
// the copy under its final name is whole before and after. *kept is the
// published file as a later look at its name finds it.
static bool PublishNamed(const char *temporary, const char *newName, const struct stat *from, bool failIfExists,
                         struct stat *kept)
{
    *kept = *from;
    if (link(temporary, newName) == 0) {
        RemovePendingTemporary();
        return true;
    }
    bool published = HasNoLinks(errno) && RenameIfFree(temporary, newName);
    if (published) {
        ClearPendingTemporary();
    } else {
        if (!MayReplace(errno, failIfExists, newName, from)) {
            RemovePendingTemporary();
            return false;
        }
        published = RenameOver(temporary, newName);
    }
    // Only file systems without unnamed files come here, and some of them
    // stamp a renamed file with the time of the rename, whether it took a
    // free name or replaced an older file. The time they then hold can still
    // differ from the source's (FAT and exFAT hold none before 1980), and a
    // twin of the name is told by it, so the copy is recorded as found.
    if (published) {
        const struct timespec times[2] = { from->st_atim, from->st_mtim };
        utimensat(AT_FDCWD, newName, times, 0);
        if (stat(newName, kept) != 0)
            *kept = *from;
    }
    return published;
}

bool PublishCopy(int target, bool unnamed, bool whole, char *temporary, const char *newName,
                 const struct stat *from, bool failIfExists)
{
    bool published;
    struct stat kept;
    if (unnamed && whole) {
        published = PublishUnnamed(target, temporary, newName, from, failIfExists, &kept);
    } else if (unnamed) {
        close(target);
        published = false;
    } else if (close(target) != 0 || !whole) {
        RemovePendingTemporary();
        published = false;
    } else {
        published = PublishNamed(temporary, newName, from, failIfExists, &kept);
    }
    if (published)
        RecordOwnCopy(newName, &kept);
    return published;
}
