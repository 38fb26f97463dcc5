// Linux: the batched move's operations (their order is in docs/design.md).
// Each copy is written without a name, or under a temporary one, and
// flushed in the target folder's way; its source is looked at once more
// before the copy is named, and deleted only while its name still refers
// to the file that was copied, unchanged.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "copy_attributes.h"
#include "copy_bytes.h"
#include "file_system_types.h"
#include "last_error.h"
#include "own_copies.h"
#include "publish_copy.h"
#include "target_folder.h"

static bool SameTimes(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the file is still the one described by before and has not
// been written, truncated or had its attributes changed since. Where the
// file system's inode numbers do not last (withIdentity false), the file
// is known by its size and times alone.
static bool Unchanged(const struct stat *before, const struct stat *now, bool withIdentity = true)
{
    return now->st_dev == before->st_dev && (!withIdentity || now->st_ino == before->st_ino) &&
           now->st_size == before->st_size && SameTimes(now->st_mtim, before->st_mtim) &&
           SameTimes(now->st_ctim, before->st_ctim);
}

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

// Starts the copy's write-out without waiting for the device. A file
// system that cannot do it is left to the batch's flush; an error of the
// write-out itself fails the copy.
static bool StartWriteOut(int target)
{
    if (sync_file_range(target, 0, 0, SYNC_FILE_RANGE_WRITE) == 0)
        return true;
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ESPIPE;
}

// In an append-only or immutable folder no name can be replaced or
// removed: an older file there is kept, refused before anything is made,
// and only an unnamed copy can be named without a temporary that would
// stay. A free name is taken.
static bool MayWriteIn(const TargetFolder *folder, const PENDING_COPY *copy)
{
    if (!folder->appendOnly)
        return true;
    const char *slash = strrchr(copy->targetName, '/');
    struct stat existing;
    if (folder->naming == NAME_BY_LINKING_UNNAMED &&
        fstatat(folder->descriptor, slash ? slash + 1 : copy->targetName, &existing, AT_SYMLINK_NOFOLLOW) != 0 &&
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
    const TargetFolder *folder = FolderOf(newName);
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
    // Where the file system's flush does not reach the storage, each copy
    // is flushed by itself. Elsewhere its write-out is started without
    // waiting for the device: where one journal holds the file system and
    // the copy stays open, with the batch's other copies once the batch is
    // written (FlushCopies); else now, so that the batch's flush finds it
    // under way or done. A copy under a temporary name is closed now, so
    // that a write error that surfaces only at close surfaces before the
    // copy has its final name.
    bool startsNow = folder->flushing == FLUSH_FILE_SYSTEM ||
                     (folder->flushing == FLUSH_ONE_JOURNAL && copy->temporary[0] != '\0');
    if (folder->flushing == FLUSH_EACH_FILE && fsync(copy->targetFile) != 0)
        return Fail(copy);
    if (startsNow && !StartWriteOut(copy->targetFile))
        return Fail(copy);
    if (copy->temporary[0] != '\0') {
        int targetFile = copy->targetFile;
        copy->targetFile = -1;
        if (close(targetFile) != 0)
            return Fail(copy);
    }
    return 1;
}

// The folder's batch, as its record learned it. Where each copy is flushed
// by itself, a batch gains nothing, and its temporaries only crowd the
// folder, which FAT searches name by name.
DWORD CopyBatchLimit(LPCSTR folder)
{
    const TargetFolder *record = FolderAt(folder);
    return record ? record->batchFiles : 1;
}

// The flush of a whole file system, through one of its folders: syncfs
// writes out every dirty file and, on journalled file systems, commits the
// journal and flushes the device's cache; the folder's fsync then flushes
// the cache where syncfs only writes (FAT flushes it for a file or folder's
// fsync), and costs one cheap flush elsewhere.
static bool FlushFileSystem(int folder)
{
    return syncfs(folder) == 0 && (fsync(folder) == 0 || errno == EINVAL);
}

// Runs flush on the copy's open file: its own descriptor, or, for a copy
// held closed under a temporary name, that name opened again for the call.
static bool FlushOneCopy(const PENDING_COPY *copy, bool (*flush)(int))
{
    if (copy->targetFile >= 0)
        return flush(copy->targetFile);
    int reopened = openat(copy->folder, copy->temporary, O_RDONLY | O_CLOEXEC);
    if (reopened < 0)
        return false;
    bool flushed = flush(reopened);
    int error = errno;
    close(reopened);
    errno = error;
    return flushed;
}

// Waits until the copy's data, whose write-out was started before, is on
// the device (in its cache, at least), with the file system's own
// changes for it (allocations, sizes) made in its journal.
static bool WaitForData(int fd)
{
    return sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                         SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

// One flush for the whole batch, in the folder's way: nothing where nothing
// reaches a disk; the whole file system where nothing better is known.
// Where one journal holds every file (ext4, xfs), the write-out of every
// copy still open is started, one after the other (measured a little
// faster than starting each as it was written, between the batch's other
// changes), then each copy's data is waited for, and no commit is made
// here: the target folder's fsync that puts the names on the disk
// (FlushFolder, before any source is deleted) commits the journal up to
// them, and so every change made before them, the copies' allocations and
// sizes among them, and the commit flushes the device's cache before its
// commit record, which puts the data waited for on the storage. The journal is replayed in order: no name can outlive a
// cut without the commit that holds its copy's data. Where each copy was
// flushed as it was written, nothing is left to do.
BOOL FlushCopies(PENDING_COPY *copies, DWORD count)
{
    if (count == 0)
        return 1;
    const TargetFolder *folder = FolderOf(copies[0].targetName);
    if (!folder)
        return 0;
    bool flushed = true;
    switch (folder->flushing) {
    case FLUSH_NOTHING:
    case FLUSH_EACH_FILE:
        break;
    case FLUSH_ONE_JOURNAL:
        for (DWORD i = 0; i < count && flushed; i++)
            flushed = copies[i].targetFile < 0 || StartWriteOut(copies[i].targetFile);
        for (DWORD i = 0; i < count && flushed; i++)
            flushed = FlushOneCopy(&copies[i], WaitForData);
        break;
    case FLUSH_FILE_SYSTEM:
        flushed = FlushFileSystem(folder->descriptor);
        break;
    }
    if (!flushed) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    return 1;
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
// is named right after its own check and flush, as before batches, and the
// look is not made: there a look by name so soon after the copy can answer
// from other attributes than the copy saw (FUSE's FAT and exFAT), which
// would keep every such file back.
BOOL NameCopy(PENDING_COPY *copies, DWORD, DWORD index)
{
    PENDING_COPY *copy = &copies[index];
    const TargetFolder *folder = FolderOf(copy->targetName);
    if (folder && folder->flushing != FLUSH_EACH_FILE && !MayNameCopyOf(copy)) {
        DropCopy(copy);
        return 0;
    }
    if (!folder || !PublishCopy(folder, copy)) {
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

// A folder's names are made durable in its file system's way: its fsync
// commits them where there is a journal or a log (and flushes a FAT
// device's cache); syncfs first where the names' own fsync is not known to
// reach the disk; nothing where nothing reaches one. A held folder (the
// target folder, the kit folder) is flushed through its descriptor, in the
// way its record learned; another is opened for the flush. A folder
// reached through the kit folder's path fails as not found once that path
// leads elsewhere (KitFolderMoved): the run's moves no longer go where it
// was started, and the core says the kit folder moved.
BOOL FlushFolder(LPCSTR folder)
{
    if (int moved = KitFolderMoved(folder)) {
        SetLastErrorFromErrno(moved);
        return 0;
    }
    int opened;
    int descriptor = FolderDescriptor(folder, &opened);
    if (descriptor < 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    const TargetFolder *record = HeldFolderOf(descriptor);
    FlushStyle style = record ? record->flushing : FlushStyleAt(folder, descriptor);
    bool flushed = style == FLUSH_NOTHING         ? true
                   : style == FLUSH_FILE_SYSTEM ? FlushFileSystem(descriptor)
                                                : fsync(descriptor) == 0 || errno == EINVAL;
    int error = errno;
    if (opened >= 0 && close(opened) != 0 && flushed) {
        error = errno;
        flushed = false;
    }
    if (!flushed)
        SetLastErrorFromErrno(error);
    return flushed;
}

// Where one journal holds the file system (ext4, xfs), its changes are
// replayed after a cut in the order they were made: a later change is in
// the same commit as an earlier one or in a later commit, never alone, so
// nothing needs flushing for the order; the folder is only reached, so
// that one that is gone fails as its flush would. Elsewhere the folder is
// flushed.
BOOL OrderFolder(LPCSTR folder)
{
    const TargetFolder *record = HeldFolder(folder);
    FlushStyle style = record ? record->flushing : FlushStyleAt(folder, -1);
    if (style != FLUSH_ONE_JOURNAL)
        return FlushFolder(folder);
    if (int moved = KitFolderMoved(folder)) {
        SetLastErrorFromErrno(moved);
        return 0;
    }
    if (record)
        return 1;
    int opened;
    if (FolderDescriptor(folder, &opened) < 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    close(opened);
    return 1;
}

// What is left between the look and the unlink is one system call's time,
// in which another process could still replace the name; no Linux call
// removes a name only if it refers to a given file.
BOOL DeleteCopiedSource(PENDING_COPY *copy)
{
    BOOL deleted = 0;
    struct stat now;
    if (!copy->named)
        SetLastError(ERROR_FILE_NOT_FOUND);
    else if (stat(copy->sourceName, &now) != 0)
        SetLastErrorFromErrno(errno);
    else if (!Unchanged(&copy->seen, &now, KeepsIdentities(now.st_dev, copy->sourceName)))
        SetLastError(ERROR_FILE_INVALID);
    else if (unlink(copy->sourceName) != 0)
        SetLastErrorFromErrno(errno);
    else
        deleted = 1;
    DropCopy(copy);
    return deleted;
}

void DropCopy(PENDING_COPY *copy)
{
    if (copy->targetFile >= 0)
        close(copy->targetFile);
    copy->targetFile = -1;
    if (!copy->named)
        RemoveTemporary(copy);
}
