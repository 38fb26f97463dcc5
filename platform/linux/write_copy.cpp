// Linux: writing a batch's copies. Each copy is written without a name,
// or under a temporary one, beside its target, and made durable in the
// target folder's way (folder_facts.h); the order of the batch's steps is
// in docs/design.md.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_attributes.h"
#include "copy_bytes.h"
#include "file_identity.h"
#include "held_folders.h"
#include "last_error.h"
#include "temporaries.h"

static bool CopyName(char *slot, size_t capacity, const char *name)
{
    size_t length = strlen(name);
    if (length >= capacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    memcpy(slot, name, length + 1);
    return true;
}

// Fails the step on the target's side with errno's reason; the error is
// taken before anything else can change errno.
static BOOL Fail(PENDING_COPY *copy)
{
    int error = errno;
    copy->targetFailed = true;
    DropCopy(copy);
    SetLastErrorFromErrno(error);
    return 0;
}

// In an append-only or immutable folder no name can be replaced or
// removed: an older file there is kept, refused before anything is made,
// and only an unnamed copy can be named without a temporary that would
// stay. A free name is taken.
static bool MayWriteIn(const FolderFacts *folder, const PENDING_COPY *copy)
{
    if (!folder->appendOnly)
        return true;
    struct stat existing;
    if (folder->naming == NAME_BY_LINKING_UNNAMED &&
        fstatat(folder->descriptor, LastName(copy->targetName), &existing, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
        return true;
    SetLastErrorFromErrno(EPERM);
    return false;
}

BOOL WriteCopy(LPCSTR existingName, LPCSTR newName, PENDING_COPY *copy)
{
    copy->targetFile = -1;
    copy->folder = -1;
    copy->pendingSlot = -1;
    copy->temporary[0] = '\0';
    copy->named = false;
    copy->targetFailed = false;
    copy->size = 0;
    if (!CopyName(copy->sourceName, sizeof copy->sourceName, existingName) ||
        !CopyName(copy->targetName, sizeof copy->targetName, newName))
        return 0;
    const FolderFacts *folder = FolderOf(newName);
    if (!folder) {
        copy->targetFailed = true;
        return 0;
    }
    copy->folder = folder->descriptor;
    if (!MayWriteIn(folder, copy)) {
        copy->targetFailed = true;
        return 0;
    }
    // Opening never blocks (a FIFO) and takes no terminal; anything but a
    // regular file is refused before a byte is read. Reading leaves the
    // source's access time alone where the owner may ask for that, so that
    // a copy tried again (after a full disk) keeps the time it had.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int source = open(existingName, flags | O_NOATIME);
    if (source < 0 && errno == EPERM)
        source = open(existingName, flags);
    if (source < 0) {
        SetLastErrorOfOpen(existingName, errno);
        return 0;
    }
    struct stat &from = copy->seen;
    bool stated = fstat(source, &from) == 0;
    if (!stated || !S_ISREG(from.st_mode)) {
        if (stated)
            SetLastError(LUMENAR_ERROR_NOT_A_FILE);
        else
            SetLastErrorFromErrno(errno);
        close(source);
        return 0;
    }
    copy->size = (unsigned long long)from.st_size;

    copy->targetFile = OpenCopy(folder, copy, from.st_mode & 0777);
    if (copy->targetFile < 0) {
        copy->targetFailed = true;
        close(source);
        return 0;
    }
    // A source written to, truncated or replaced in place while it was
    // copied has not been copied whole. CopyBytes and KeepAttributes set
    // the error of their failure. The source's close counts too: whatever
    // the kernel reports about the file, its copy is not trusted.
    // The attributes are the copy's: a failure to keep them is the
    // target's.
    struct stat after;
    bool targetFailed = false;
    bool whole = CopyBytes(source, copy->targetFile, &from, &targetFailed);
    if (whole && !KeepAttributes(source, copy->targetFile, &from, folder)) {
        targetFailed = true;
        whole = false;
    }
    copy->targetFailed = targetFailed;
    if (whole && fstat(source, &after) != 0) {
        SetLastErrorFromErrno(errno);
        whole = false;
    } else if (whole && !Unchanged(&from, &after)) {
        SetLastError(ERROR_FILE_INVALID);
        whole = false;
    }
    if (close(source) != 0 && whole) {
        SetLastErrorFromErrno(errno);
        whole = false;
    }
    // Dropping a copy leaves the last error alone.
    if (!whole) {
        DropCopy(copy);
        return 0;
    }
    // The copy is made durable in its folder's way (FlushMethods): each
    // copy by itself, its write-out started without waiting for the
    // device, or nothing yet. A copy under a temporary name is closed now,
    // so that a write error that surfaces only at close surfaces before the
    // copy has its final name.
    bool closing = copy->temporary[0] != '\0';
    if (!(closing ? folder->flush->copyClosing : folder->flush->copyWritten)(copy->targetFile))
        return Fail(copy);
    if (closing) {
        int targetFile = copy->targetFile;
        copy->targetFile = -1;
        if (close(targetFile) != 0)
            return Fail(copy);
    }
    return 1;
}

// The folder's batch, as its facts hold it. Where each copy is flushed by
// itself, a batch gains nothing, and its temporaries only crowd the
// folder, which FAT searches name by name.
DWORD CopyBatchLimit(LPCSTR folder)
{
    const FolderFacts *facts = FolderAt(folder);
    return facts ? facts->batchFiles : 1;
}

// One flush for the whole batch, in the folder's way (FlushMethods).
BOOL FlushCopies(PENDING_COPY *copies, DWORD count)
{
    if (count == 0)
        return 1;
    const FolderFacts *folder = FolderOf(copies[0].targetName);
    if (!folder)
        return 0;
    if (!folder->flush->batch(folder->descriptor, copies, count)) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

void DropCopy(PENDING_COPY *copy)
{
    if (copy->targetFile >= 0)
        close(copy->targetFile);
    copy->targetFile = -1;
    if (!copy->named)
        RemoveTemporary(copy);
}
