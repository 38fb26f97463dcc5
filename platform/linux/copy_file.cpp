// Linux: moving a batch of files so that a power cut at any moment loses
// none. Each copy is written without a name, or under a temporary one; a
// flush of the batch puts the copies' data on the disk; only then does each
// get its final name, and only once the names are on the disk is a source
// deleted, and then only while its name still refers to the file that was
// copied, unchanged.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_attributes.h"
#include "copy_bytes.h"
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
// file system numbers a file anew once the kernel forgot it (FUSE's FAT
// and exFAT, on a busy machine at any moment), a file looked up by its
// name again is told by its size and times alone.
static bool Unchanged(const struct stat *before, const struct stat *now, const char *name = nullptr)
{
    bool sameFile = now->st_ino == before->st_ino || (name && !KeepsIdentities(now->st_dev, name));
    return now->st_dev == before->st_dev && sameFile && now->st_size == before->st_size &&
           SameTimes(now->st_mtim, before->st_mtim) && SameTimes(now->st_ctim, before->st_ctim);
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

// Fails the step with errno's reason; the error is taken before anything
// else can change errno.
static BOOL Fail(PENDING_COPY *copy)
{
    int error = errno;
    DropCopy(copy);
    SetLastErrorFromErrno(error);
    return 0;
}

BOOL WriteCopy(LPCSTR existingName, LPCSTR newName, PENDING_COPY *copy)
{
    copy->target = -1;
    copy->pendingSlot = -1;
    copy->temporary[0] = '\0';
    copy->named = false;
    copy->size = 0;
    if (!CopyName(copy->sourceName, sizeof copy->sourceName, existingName) ||
        !CopyName(copy->targetName, sizeof copy->targetName, newName))
        return 0;
    const TargetFolder *folder = FolderOf(newName);
    if (!folder)
        return 0;
    // Opening never blocks (a FIFO) and takes no terminal; anything but a
    // regular file is refused before a byte is read. Reading leaves the
    // source's access time alone where the owner may ask for that, so that
    // a copy tried again (after a full disk) keeps the time it had.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int source = open(existingName, flags | O_NOATIME);
    if (source < 0 && errno == EPERM)
        source = open(existingName, flags);
    if (source < 0) {
        SetLastErrorFromErrno(errno);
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

    copy->target = OpenCopy(folder, copy, from.st_mode & 0777);
    if (copy->target < 0) {
        close(source);
        return 0;
    }
    // A source written to, truncated or replaced in place while it was
    // copied has not been copied whole. CopyBytes and KeepAttributes set
    // the error of their failure. The source's close counts too: whatever
    // the kernel reports about the file, its copy is not trusted.
    struct stat after;
    bool whole = CopyBytes(source, copy->target, &from) && KeepAttributes(source, copy->target, &from, folder);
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
    // is flushed by itself. A copy under a temporary name is closed now, so
    // that a write error that surfaces only at close surfaces before the
    // copy has its final name.
    if (folder->flushing == FLUSH_EACH_FILE && fsync(copy->target) != 0)
        return Fail(copy);
    if (copy->temporary[0] != '\0') {
        int target = copy->target;
        copy->target = -1;
        if (close(target) != 0)
            return Fail(copy);
    }
    return 1;
}

// A batch holds as many copies as the process may keep open, up to
// COPY_BATCH_FILES: the soft limit on open files is raised towards the
// hard one for that (it is 1,024 on most systems, the hard one far more),
// and what stays out of reach only makes batches smaller. Where each copy
// is flushed by itself, a batch gains nothing, and its temporaries only
// crowd the folder, which FAT searches name by name.
static DWORD OpenFilesToSpare()
{
    enum { KEPT_FREE = 64 };
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 1;
    rlim_t wanted = COPY_BATCH_FILES + KEPT_FREE;
    if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max < wanted ? files.rlim_max : wanted;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    return files.rlim_cur > KEPT_FREE + 1 ? (DWORD)(files.rlim_cur - KEPT_FREE) : 1;
}

DWORD CopyBatchLimit(LPCSTR folder)
{
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return 1;
    FlushStyle style = FlushStyleOf(descriptor);
    close(descriptor);
    if (style == FLUSH_EACH_FILE)
        return 1;
    DWORD spare = OpenFilesToSpare();
    return spare < (DWORD)COPY_BATCH_FILES ? spare : (DWORD)COPY_BATCH_FILES;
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

// One flush for the whole batch, where the file system's covers every file
// on it. Elsewhere each copy was flushed as it was written.
BOOL FlushCopies(PENDING_COPY *copies, DWORD count)
{
    if (count == 0)
        return 1;
    const TargetFolder *folder = FolderOf(copies[0].targetName);
    if (!folder)
        return 0;
    if (folder->flushing == FLUSH_FILE_SYSTEM && !FlushFileSystem(folder->descriptor)) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

BOOL NameCopy(PENDING_COPY *copy)
{
    const TargetFolder *folder = FolderOf(copy->targetName);
    if (!folder || !PublishCopy(folder, copy)) {
        DropCopy(copy);
        return 0;
    }
    copy->named = true;
    // The unnamed copy's data is on the disk already, but a close that
    // reports an error leaves the copy in doubt: it keeps its name, and its
    // source stays.
    int target = copy->target;
    copy->target = -1;
    if (target >= 0 && close(target) != 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    return 1;
}

BOOL FlushFolder(LPCSTR folder)
{
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    bool flushed = FlushStyleOf(descriptor) == FLUSH_FILE_SYSTEM ? FlushFileSystem(descriptor)
                                                                   : fsync(descriptor) == 0 || errno == EINVAL;
    int error = errno;
    if (close(descriptor) != 0 && flushed) {
        error = errno;
        flushed = false;
    }
    if (!flushed)
        SetLastErrorFromErrno(error);
    return flushed;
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
    else if (!Unchanged(&copy->seen, &now, copy->sourceName))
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
    if (copy->target >= 0)
        close(copy->target);
    copy->target = -1;
    if (!copy->named)
        RemoveTemporary(copy);
}
