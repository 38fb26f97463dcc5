// Linux: a copy is written as an unnamed file (O_TMPFILE) and linked under
// its name when it is on the disk; where the folder has no unnamed files it
// is written under a temporary name and then linked or, without hard links
// (FAT, exFAT), renamed. An existing target is replaced by a rename. Every
// call names the file inside the target folder's held descriptor.
#include "publish_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../common/name_hash.h"
#include "kit_lock.h"
#include "last_error.h"
#include "pending_temporary.h"
#include "own_copies.h"
#include "remaining_temporaries.h"

// The copy's temporary name beside its target, made from the target's
// name: a run killed while it exists leaves it behind, and the next copy to
// the same target clears it. A run without the kit folder's lock may share
// the folder with another run, which would clear this run's temporary while
// it is written and publish its own half-written one under that name; such
// a run adds its process number, so that every temporary is its writer's
// own, and leaves what a killed run left to be removed by hand.
static bool MakeTemporaryName(PENDING_COPY *copy)
{
    unsigned long long hash = NameHash(LastName(copy->targetName), false);
    size_t capacity = sizeof copy->temporary;
    int length = HoldsKitLock() ? snprintf(copy->temporary, capacity, ".lumenar-%016llx.tmp", hash)
                                : snprintf(copy->temporary, capacity, ".lumenar-%016llx-%ld.tmp", hash, (long)getpid());
    if (length > 0 && (size_t)length < capacity)
        return true;
    copy->temporary[0] = '\0';
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

// Clears what a killed run left under the temporary name and notes the
// name, so that a signal now removes it.
static void ClaimTemporary(PENDING_COPY *copy)
{
    unlinkat(copy->folder, copy->temporary, 0);
    copy->pendingSlot = AddPendingTemporary(copy->folder, copy->temporary);
}

// The temporary is gone (renamed over the target, or removed).
static void ForgetTemporary(PENDING_COPY *copy)
{
    ForgetPendingTemporary(copy->pendingSlot);
    copy->pendingSlot = -1;
    copy->temporary[0] = '\0';
}

// A temporary its folder will not let go (an append-only folder, one whose
// permissions changed) is told at the end of the run.
void RemoveTemporary(PENDING_COPY *copy)
{
    if (copy->temporary[0] != '\0' && unlinkat(copy->folder, copy->temporary, 0) != 0 && errno != ENOENT) {
        const FolderFacts *folder = HeldFolderOf(copy->folder);
        NoteRemainingTemporary(copy->folder, folder ? folder->path : "", copy->temporary, errno);
    }
    ForgetTemporary(copy);
}

int OpenCopy(const FolderFacts *folder, PENDING_COPY *copy, mode_t mode)
{
    int target;
    copy->folder = folder->descriptor;
    if (folder->naming == NAME_BY_LINKING_UNNAMED) {
        target = openat(folder->descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    } else {
        if (!MakeTemporaryName(copy))
            return -1;
        ClaimTemporary(copy);
        target = openat(folder->descriptor, copy->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (target < 0) {
            int error = errno;
            ForgetTemporary(copy);
            errno = error;
        }
    }
    if (target < 0)
        SetLastErrorFromErrno(errno);
    return target;
}

// Gives the unnamed file behind fd the name in folder; fails if the name
// exists. The
// descriptor itself is linked where the kernel allows it (since Linux 6.10
// for the file's own opener, before that with CAP_DAC_READ_SEARCH); else
// through its name in /proc, a longer path walk. Which one works is
// remembered after the first refusal.
static bool LinkUnnamed(int fd, int folder, const char *name)
{
    static bool byDescriptor = true;
    if (byDescriptor) {
        if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        byDescriptor = false;
    }
    char procPath[64];
    snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, procPath, folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// Whether the existing file under the copy's name may be replaced: not a
// directory, not the source itself (through a hard link, or a folder that
// links back to the source's), and not a copy this run put there under a
// name the file system takes for this one. A dangling link may be: the
// rename replaces the link itself. The Windows layer's rule is the same
// but for two things its system decides otherwise: there a read-only file
// is refused (Windows will not rename over one; here a rename replaces it,
// as mv does), and a folder is refused as access denied, not EISDIR.
static bool MayReplace(const PENDING_COPY *copy)
{
    struct stat to;
    if (fstatat(copy->folder, LastName(copy->targetName), &to, 0) != 0) {
        if (errno == ENOENT)
            return true;
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (S_ISDIR(to.st_mode))
        SetLastErrorFromErrno(EISDIR);
    else if (to.st_dev == copy->seen.st_dev && to.st_ino == copy->seen.st_ino)
        SetLastError(LUMENAR_ERROR_TARGET_IS_SOURCE);
    else if (IsOwnCopy(copy->targetName, &to))
        SetLastError(LUMENAR_ERROR_COPIED_THIS_RUN);
    else
        return true;
    return false;
}

// Takes the name when it is free, in the folder's one way; fails with
// EEXIST when it is taken.
static bool TakeFreeName(const FolderFacts *folder, PENDING_COPY *copy)
{
    switch (folder->naming) {
    case NAME_BY_LINKING_UNNAMED:
        return LinkUnnamed(copy->targetFile, copy->folder, LastName(copy->targetName));
    case NAME_BY_LINK:
        if (linkat(copy->folder, copy->temporary, copy->folder, LastName(copy->targetName), 0) != 0)
            return false;
        RemoveTemporary(copy);
        return true;
    case NAME_BY_RENAME_NOREPLACE:
        if (renameat2(copy->folder, copy->temporary, copy->folder, LastName(copy->targetName), RENAME_NOREPLACE) != 0)
            return false;
        ForgetTemporary(copy);
        return true;
    case NAME_BY_RENAME_IF_FREE:
        break;
    }
    struct stat existing;
    if (fstatat(copy->folder, LastName(copy->targetName), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT || renameat(copy->folder, copy->temporary, copy->folder, LastName(copy->targetName)) != 0)
        return false;
    ForgetTemporary(copy);
    return true;
}

// Replaces the older file under the name by a rename, so that the name
// holds one or the other. An unnamed copy first gets a temporary name.
static bool ReplaceOlder(const FolderFacts *folder, PENDING_COPY *copy)
{
    if (folder->appendOnly) {
        SetLastErrorFromErrno(EPERM);
        return false;
    }
    if (folder->naming == NAME_BY_LINKING_UNNAMED) {
        if (!MakeTemporaryName(copy))
            return false;
        ClaimTemporary(copy);
        if (!LinkUnnamed(copy->targetFile, copy->folder, copy->temporary)) {
            int error = errno;
            ForgetTemporary(copy);
            SetLastErrorFromErrno(error);
            return false;
        }
    }
    if (renameat(copy->folder, copy->temporary, copy->folder, LastName(copy->targetName)) != 0) {
        SetLastErrorFromErrno(errno);
        RemoveTemporary(copy);
        return false;
    }
    ForgetTemporary(copy);
    return true;
}

bool PublishCopy(const FolderFacts *folder, PENDING_COPY *copy)
{
    bool named = TakeFreeName(folder, copy);
    if (!named && errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (!named && (!MayReplace(copy) || !ReplaceOlder(folder, copy)))
        return false;
    // Some file systems without links stamp a renamed file with the time of
    // the rename (fusefat does), so there the times are set again; the copy
    // under its final name is whole before and after.
    if (folder->naming == NAME_BY_RENAME_NOREPLACE || folder->naming == NAME_BY_RENAME_IF_FREE) {
        const struct timespec times[2] = { copy->seen.st_atim, copy->seen.st_mtim };
        utimensat(copy->folder, LastName(copy->targetName), times, AT_SYMLINK_NOFOLLOW);
    }
    // The copy is known as this run's by its own status, read once it has
    // its final name and times. A copy that cannot be looked at could not
    // be told from an older file, so its move fails and its source stays.
    struct stat published;
    bool known = copy->targetFile >= 0 ? fstat(copy->targetFile, &published) == 0
                                   : fstatat(copy->folder, LastName(copy->targetName), &published, AT_SYMLINK_NOFOLLOW) == 0;
    if (!known) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    NoteOwnCopy(copy->targetName, &published);
    return true;
}
