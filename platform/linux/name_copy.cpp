// Linux: putting a durable copy under its final name, once its source is
// seen unchanged: an unnamed copy is linked; one under a temporary name is
// linked or, without hard links (FAT, exFAT), renamed. An existing target
// is replaced by a rename. Every call names the file inside the target
// folder's held descriptor.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_identity.h"
#include "last_error.h"
#include "own_copies.h"
#include "temporaries.h"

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

// Puts the finished copy, closed unless it is unnamed, under its final
// name: a free name is taken; an existing file is replaced unless it is a
// directory, the source itself, or a copy this run made. The name holds
// its older file or the whole copy, never anything else, and no temporary
// is left. False with the last error set when it was not named.
static bool PublishCopy(const FolderFacts *folder, PENDING_COPY *copy)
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

// A source written to since its copy began is not named: its copy is
// dropped, an older file under the name stays, and the source stays in the
// kit, reported. So is one that cannot be looked at. A source that is gone
// is named all the same, since its copy then holds the only bytes left of
// it (its delete then reports it gone).
static bool MayNameCopyOf(const PENDING_COPY *copy)
{
    struct stat now;
    if (stat(copy->sourceName, &now) != 0) {
        if (errno == ENOENT)
            return true;
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (Unchanged(&copy->seen, &now))
        return true;
    SetLastError(ERROR_FILE_INVALID);
    return false;
}

// Where each copy is its own batch (FUSE, network file systems) the copy
// is named right after its own flush, and the look is not made: there a
// look by name so soon after the copy can answer from other attributes
// than the copy saw (FUSE's FAT and exFAT), which would keep every such
// file back.
BOOL NameCopy(PENDING_COPY *copies, DWORD, DWORD index)
{
    PENDING_COPY *copy = &copies[index];
    const FolderFacts *folder = FolderOf(copy->targetName);
    if (!folder || (!folder->flush->eachCopyAlone && !MayNameCopyOf(copy)) || !PublishCopy(folder, copy)) {
        DropCopy(copy);
        return 0;
    }
    copy->named = true;
    // The unnamed copy's data is on the disk already, but a close that
    // reports an error leaves the copy in doubt: it keeps its name, and its
    // source stays.
    int targetFile = copy->targetFile;
    copy->targetFile = -1;
    if (targetFile >= 0 && close(targetFile) != 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    return 1;
}
