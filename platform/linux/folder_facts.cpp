// Linux: learning a folder's facts, once, from its open descriptor: its
// file system's entry in the one table of types, whether an ext4 there has
// its journal, the folder's own flags and default ACL, and, for a folder
// that copies go into, the one way of naming a copy that works there.
#include "folder_facts.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "held_folders.h"
#include "last_error.h"

// Starts the file's write-out without waiting for the device. A file
// system that cannot do it is left to the batch's flush; an error of the
// write-out itself fails the copy.
static bool StartWriteOut(int file)
{
    if (sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WRITE) == 0)
        return true;
    return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ESPIPE;
}

// Waits until the file's data, whose write-out was started before, is on
// the device (in its cache, at least), with the file system's own changes
// for it (allocations, sizes) made in its journal.
static bool WaitForData(int file)
{
    return sync_file_range(file, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                           SYNC_FILE_RANGE_WAIT_AFTER) == 0;
}

static bool FlushFile(int file)
{
    return fsync(file) == 0;
}

// A folder's fsync; a file system that has none for folders answers
// EINVAL, and keeps its names itself.
static bool FlushFolderItself(int folder)
{
    return fsync(folder) == 0 || errno == EINVAL;
}

// The flush of a whole file system, through one of its folders: syncfs
// writes out every dirty file and, on journalled file systems, commits the
// journal and flushes the device's cache; the folder's fsync then flushes
// the cache where syncfs only writes (FAT flushes it for a file or folder's
// fsync), and costs one cheap flush elsewhere.
static bool FlushFileSystem(int folder)
{
    return syncfs(folder) == 0 && FlushFolderItself(folder);
}

static bool Nothing(int)
{
    return true;
}

static bool NothingForBatch(int, const PENDING_COPY *, DWORD)
{
    return true;
}

static bool FlushWholeFileSystem(int folder, const PENDING_COPY *, DWORD)
{
    return FlushFileSystem(folder);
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

// Where one journal holds every file (ext4, xfs), the write-out of every
// copy still open is started, one after the other (measured a little
// faster than starting each as it was written, between the batch's other
// changes), then each copy's data is waited for, and no commit is made
// here: the target folder's fsync that puts the names on the disk
// (FlushFolder, before any source is deleted) commits the journal up to
// them, and so every change made before them, the copies' allocations and
// sizes among them, and the commit flushes the device's cache before its
// commit block, which puts the data waited for on the storage. The
// journal is replayed in order: no name can outlive a cut without the
// commit that holds its copy's data.
static bool JournalBatch(int, const PENDING_COPY *copies, DWORD count)
{
    bool flushed = true;
    for (DWORD i = 0; i < count && flushed; i++)
        flushed = copies[i].targetFile < 0 || StartWriteOut(copies[i].targetFile);
    for (DWORD i = 0; i < count && flushed; i++)
        flushed = FlushOneCopy(&copies[i], WaitForData);
    return flushed;
}

// The methods of each flush style, indexed by it. A whole file the layer
// writes itself is, where one journal holds the file system, written out
// and waited for: the fsync of its folder that follows commits the
// journal, which holds the file's size, its allocation and its name, and
// flushes the device's cache (a fsync of the file as well would commit the
// same once more and flush the cache twice). Elsewhere it is fsynced.
static const FlushMethods methodsOf[] = {
    // FLUSH_NOTHING
    { Nothing, Nothing, NothingForBatch, Nothing, FlushFile, false, false },
    // FLUSH_ONE_JOURNAL: a copy that stays open is started with the batch.
    { Nothing, StartWriteOut, JournalBatch, FlushFolderItself, WaitForData, true, false },
    // FLUSH_FILE_SYSTEM
    { StartWriteOut, StartWriteOut, FlushWholeFileSystem, FlushFileSystem, FlushFile, false, false },
    // FLUSH_EACH_FILE
    { FlushFile, FlushFile, NothingForBatch, FlushFolderItself, FlushFile, false, true },
};

// Whether the ext4 file system on the device has a journal: its sysfs
// folder names the journal's thread, or "<none>". Where that cannot be
// read (an older kernel) the answer is no, and the safe flush is used.
static bool HasJournal(int descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return false;
    char path[384], device[256];
    snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(status.st_dev), minor(status.st_dev));
    ssize_t length = readlink(path, device, sizeof device - 1);
    if (length <= 0)
        return false;
    device[length] = '\0';
    const char *name = LastName(device);
    snprintf(path, sizeof path, "/sys/fs/ext4/%s/journal_task", name);
    int task = open(path, O_RDONLY | O_CLOEXEC);
    if (task < 0)
        return false;
    char text[32];
    ssize_t got = read(task, text, sizeof text);
    close(task);
    return got > 0 && text[0] >= '0' && text[0] <= '9';
}

FileSystemType FileSystemOf(int descriptor)
{
    struct statfs fileSystem;
    if (fstatfs(descriptor, &fileSystem) != 0)
        return { 0, FLUSH_FILE_SYSTEM, false, false };
    FileSystemType type = FileSystemTypeOf((unsigned long)fileSystem.f_type);
    if (type.magic == EXT4_MAGIC && !HasJournal(descriptor)) {
        type.flushing = FLUSH_FILE_SYSTEM;
        type.wholeDeletes = false;
    }
    return type;
}

const FlushMethods *FlushMethodsOf(int descriptor)
{
    return &methodsOf[FileSystemOf(descriptor).flushing];
}

// Whether the folder is append-only or immutable. A file system without
// these flags answers ENOTTY or EOPNOTSUPP; any answer but the flags counts
// as no, and a rename it then refuses still leaves the older file.
static bool IsAppendOnly(int folder)
{
    int flags = 0;
    if (ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

bool LearnFolderFacts(FolderFacts *facts, const char *path, size_t length, int descriptor, const struct stat &status)
{
    memcpy(facts->path, path, length);
    facts->path[length] = '\0';
    facts->length = length;
    facts->descriptor = descriptor;
    facts->device = status.st_dev;
    facts->inode = status.st_ino;
    FileSystemType fileSystem = FileSystemOf(descriptor);
    facts->flush = &methodsOf[fileSystem.flushing];
    facts->keepsIdentities = fileSystem.keepsInodeNumbers;
    facts->wholeDeletes = fileSystem.wholeDeletes;
    facts->appendOnly = IsAppendOnly(descriptor);
    facts->naming = NAME_BY_LINKING_UNNAMED;
    facts->batchFiles = 1;
    bool groupsInherited = (status.st_mode & S_ISGID) != 0;
    facts->newFileGroup = groupsInherited ? status.st_gid : getegid();
    // A folder whose default ACL cannot be read would give copies an ACL
    // the program did not choose.
    ssize_t defaultAcl = fgetxattr(descriptor, "system.posix_acl_default", nullptr, 0);
    facts->holdsAcls = defaultAcl >= 0 || (errno != EOPNOTSUPP && errno != ENOSYS);
    facts->hasDefaultAcl = defaultAcl > 0;
    if (defaultAcl < 0 && errno != ENODATA && facts->holdsAcls) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// Tries the ways of naming a copy from the best down, once, with a probe
// file of this process's own that is removed again. An append-only folder
// gets no probe, which could not be removed: there only unnamed copies
// can be named without leaving a temporary.
static NamingStyle LearnNaming(int folder, bool appendOnly)
{
    int unnamed = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        close(unnamed);
        return NAME_BY_LINKING_UNNAMED;
    }
    if (appendOnly)
        return NAME_BY_LINK;
    char probe[64], second[64];
    snprintf(probe, sizeof probe, ".lumenar-probe-%ld.tmp", (long)getpid());
    snprintf(second, sizeof second, ".lumenar-probe-%ld-2.tmp", (long)getpid());
    int file = openat(folder, probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0)
        return NAME_BY_RENAME_IF_FREE; // nothing can be written here anyway
    close(file);
    NamingStyle style = NAME_BY_RENAME_IF_FREE;
    if (linkat(folder, probe, folder, second, 0) == 0)
        style = NAME_BY_LINK;
    else if (renameat2(folder, probe, folder, second, RENAME_NOREPLACE) == 0)
        style = NAME_BY_RENAME_NOREPLACE;
    unlinkat(folder, probe, 0);
    unlinkat(folder, second, 0);
    return style;
}

void LearnCopyFacts(FolderFacts *facts, unsigned mayStayOpen)
{
    facts->naming = LearnNaming(facts->descriptor, facts->appendOnly);
    // An unnamed copy lives only while it is open; where the batch's copies
    // cannot all stay open, each gets a temporary name instead.
    bool copiesClosed = !facts->flush->eachCopyAlone && mayStayOpen == 0;
    if (copiesClosed && facts->naming == NAME_BY_LINKING_UNNAMED)
        facts->naming = NAME_BY_LINK;
    facts->batchFiles = facts->flush->eachCopyAlone                  ? 1
                        : facts->naming == NAME_BY_LINKING_UNNAMED ? mayStayOpen
                                                                   : (unsigned)COPY_BATCH_TEMPORARIES;
}
