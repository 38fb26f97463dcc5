// Linux: the target folder of a copy, opened when it differs from the last
// one, and the kit folder, opened when the run takes its lock. The
// installer copies a whole job into one folder by its absolute path, so the
// target folder is opened once per job; a relative path, which depends on
// the current directory, counts as the same folder while it leads to the
// one held. What the folder can do is learned here once, so that each copy
// runs only the one way that works: how a copy is named, how a batch is
// flushed (from the one table of file-system types), whether inode numbers
// last, whether the batch's copies may stay open, and whether names in it
// may be replaced.
//
// Both folders stay open, and every path the core gives into them is
// reached through their descriptors (ThroughHeld), never walked again: a
// folder renamed away or swapped for a link after it was opened cannot lead
// a copy, a link, a rename, a flush or a delete into another folder.
#include "target_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "last_error.h"
#include "platform_api.h"

static TargetFolder lastFolder = { "", 0, -1, 0, 0, NAME_BY_LINKING_UNNAMED, FLUSH_FILE_SYSTEM, true, false, 1, false, 0,
                                   false };
static bool known;
// The kit folder, held from the run's lock on; only its path, descriptor,
// identity, flush style, inode numbering and append-only flag are used.
static TargetFolder kitFolder = { "", 0, -1, 0, 0, NAME_BY_LINKING_UNNAMED, FLUSH_FILE_SYSTEM, true, false, 1, false, 0,
                                  false };
// The folder CreateDirectoryA made last.
static char madeFolder[PATH_MAX];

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
    const char *name = strrchr(device, '/') ? strrchr(device, '/') + 1 : device;
    snprintf(path, sizeof path, "/sys/fs/ext4/%s/journal_task", name);
    int task = open(path, O_RDONLY | O_CLOEXEC);
    if (task < 0)
        return false;
    char text[32];
    ssize_t got = read(task, text, sizeof text);
    close(task);
    return got > 0 && text[0] >= '0' && text[0] <= '9';
}

// The file system's entry in the table of types, with an ext4 that has no
// journal flushed the safe way, and its deletes not known to be whole. One
// that cannot be asked gets the safe way, counts as numbering files anew,
// and as one whose deletes a cut may leave half done.
static FileSystemType FileSystemOf(int descriptor)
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

// No delete can be done at all in an append-only or immutable kit folder,
// nor in one this process may not write (a read-only disk, a folder of
// another user's), so none can be cut short there; a record of deletes
// could not even be written or removed. Where the kernel does not check
// the permissions itself (FUSE, network file systems), its answer to the
// look is not trusted, and the record is kept.
BOOL DeletesMayBeCutShort(LPCSTR folder)
{
    const TargetFolder *held = HeldFolder(folder);
    if (held && held->appendOnly)
        return 0;
    int opened;
    int descriptor = FolderDescriptor(folder, &opened);
    if (descriptor < 0)
        return 1;
    FileSystemType type = FileSystemOf(descriptor);
    bool unwritable = type.flushing != FLUSH_EACH_FILE && faccessat(descriptor, ".", W_OK, AT_EACCESS) != 0 &&
                      (errno == EACCES || errno == EROFS);
    if (opened >= 0)
        close(opened);
    return !type.wholeDeletes && !unwritable;
}

FlushStyle FlushStyleOf(int descriptor)
{
    return FileSystemOf(descriptor).flushing;
}

FlushStyle FlushStyleAt(const char *folder, int descriptor)
{
    static struct {
        char path[PATH_MAX];
        FlushStyle style;
    } learned[4];
    static unsigned learnedCount, next;
    if (const TargetFolder *held = HeldFolder(folder))
        return held->flushing;
    for (unsigned i = 0; i < learnedCount; i++)
        if (strcmp(learned[i].path, folder) == 0)
            return learned[i].style;
    int opened = -1;
    if (descriptor < 0)
        descriptor = FolderDescriptor(folder, &opened);
    FlushStyle style = descriptor >= 0 ? FlushStyleOf(descriptor) : FLUSH_FILE_SYSTEM;
    if (opened >= 0)
        close(opened);
    if (descriptor >= 0 && strlen(folder) < sizeof learned[0].path) {
        strcpy(learned[next].path, folder);
        learned[next].style = style;
        next = (next + 1) % 4;
        learnedCount += learnedCount < 4;
    }
    return style;
}

// How many of a batch's copies may stay open until they are named, with
// some files to spare: up to COPY_BATCH_FILES, and none unless at least
// COPY_BATCH_TEMPORARIES may. The soft limit on open files is raised
// towards the hard one for that (the soft one is 1,024 on most systems, the
// hard one far more), once per run. Fewer, larger batches make fewer
// journal commits, each of which writes every folder block the batch
// changed.
static unsigned CopiesMayStayOpen()
{
    static int answer = -1;
    if (answer >= 0)
        return (unsigned)answer;
    enum { KEPT_FREE = 64 };
    const rlim_t wanted = COPY_BATCH_FILES + KEPT_FREE;
    struct rlimit files;
    answer = 0;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max < wanted ? files.rlim_max : wanted;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    rlim_t open = files.rlim_cur > KEPT_FREE ? files.rlim_cur - KEPT_FREE : 0;
    if (open >= COPY_BATCH_TEMPORARIES)
        answer = open < COPY_BATCH_FILES ? (int)open : COPY_BATCH_FILES;
    return (unsigned)answer;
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

// What a folder's record holds of the folder itself, from its open
// descriptor and its status: the same for a target and the kit folder.
static void LearnFolder(TargetFolder *record, const char *path, size_t length, int descriptor,
                        const struct stat &status)
{
    memcpy(record->path, path, length);
    record->path[length] = '\0';
    record->length = length;
    record->descriptor = descriptor;
    record->device = status.st_dev;
    record->inode = status.st_ino;
    FileSystemType fileSystem = FileSystemOf(descriptor);
    record->flushing = fileSystem.flushing;
    record->keepsInodeNumbers = fileSystem.keepsInodeNumbers;
    record->appendOnly = IsAppendOnly(descriptor);
}

static bool SamePath(const TargetFolder &folder, const char *path, size_t length)
{
    return folder.length == length && memcmp(path, folder.path, length) == 0;
}

// Whether the absolute path lies in the held folder (or is the folder
// itself); *rest is then the part inside it, "." for the folder itself.
static bool Within(const TargetFolder &folder, const char *path, const char **rest)
{
    if (folder.descriptor < 0 || folder.path[0] != '/' || strncmp(path, folder.path, folder.length) != 0)
        return false;
    const char *after = path + folder.length;
    if (folder.length > 1 && *after != '\0' && *after != '/')
        return false;
    while (*after == '/')
        after++;
    *rest = *after != '\0' ? after : ".";
    return true;
}

HeldPath ThroughHeld(const char *path)
{
    const char *inTarget = nullptr, *inKit = nullptr;
    bool target = known && Within(lastFolder, path, &inTarget);
    bool kit = Within(kitFolder, path, &inKit);
    if (target && (!kit || lastFolder.length >= kitFolder.length))
        return { lastFolder.descriptor, inTarget };
    if (kit)
        return { kitFolder.descriptor, inKit };
    return { AT_FDCWD, path };
}

// The length of path without its trailing separators (but the root's).
static size_t TrimmedLength(const char *path)
{
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/')
        length--;
    return length;
}

const TargetFolder *HeldFolder(const char *path)
{
    if (path[0] != '/')
        return nullptr;
    size_t length = TrimmedLength(path);
    if (known && lastFolder.path[0] == '/' && SamePath(lastFolder, path, length))
        return &lastFolder;
    if (kitFolder.descriptor >= 0 && SamePath(kitFolder, path, length))
        return &kitFolder;
    return nullptr;
}

const TargetFolder *HeldFolderOf(int descriptor)
{
    if (known && descriptor == lastFolder.descriptor)
        return &lastFolder;
    if (descriptor >= 0 && descriptor == kitFolder.descriptor)
        return &kitFolder;
    return nullptr;
}

const TargetFolder *HeldFolderOnDevice(dev_t device)
{
    if (known && device == lastFolder.device)
        return &lastFolder;
    if (kitFolder.descriptor >= 0 && device == kitFolder.device)
        return &kitFolder;
    return nullptr;
}

int FolderDescriptor(const char *path, int *opened)
{
    *opened = -1;
    if (const TargetFolder *held = HeldFolder(path))
        return held->descriptor;
    HeldPath at = ThroughHeld(path);
    *opened = openat(at.folder, at.rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return *opened;
}

// Opens the folder at path for a record: through the held folders, and
// without following a link where this run made the folder.
static int OpenForRecord(const char *path, struct stat *status)
{
    HeldPath at = ThroughHeld(path);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (strcmp(path, madeFolder) == 0 ? O_NOFOLLOW : 0);
    int descriptor = openat(at.folder, at.rest, flags);
    if (descriptor >= 0 && fstat(descriptor, status) != 0) {
        int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

static void ForgetLastFolder()
{
    if (lastFolder.descriptor >= 0)
        close(lastFolder.descriptor);
    lastFolder.descriptor = -1;
    lastFolder.path[0] = '\0';
    lastFolder.length = 0;
    known = false;
}

// The record of the folder path[0..length), learned when it is not the
// last one asked for. A relative path names the same folder while it leads
// to the one held.
static const TargetFolder *Lookup(const char *path, size_t length)
{
    if (known && SamePath(lastFolder, path, length)) {
        struct stat now;
        if (path[0] == '/' || (fstatat(AT_FDCWD, lastFolder.path, &now, 0) == 0 &&
                               now.st_dev == lastFolder.device && now.st_ino == lastFolder.inode))
            return &lastFolder;
    }
    if (length >= sizeof lastFolder.path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    char wanted[PATH_MAX];
    memcpy(wanted, path, length);
    wanted[length] = '\0';
    // Opened before the last folder is let go, which may hold it.
    struct stat folder;
    int descriptor = OpenForRecord(wanted, &folder);
    int error = errno;
    ForgetLastFolder();
    if (descriptor < 0) {
        SetLastErrorFromErrno(error);
        return nullptr;
    }
    LearnFolder(&lastFolder, wanted, length, descriptor, folder);
    lastFolder.naming = LearnNaming(descriptor, lastFolder.appendOnly);
    // An unnamed copy lives only while it is open; where the batch's copies
    // cannot all stay open, each gets a temporary name instead.
    unsigned mayStayOpen = CopiesMayStayOpen();
    lastFolder.copiesClosed = lastFolder.flushing != FLUSH_EACH_FILE && mayStayOpen == 0;
    if (lastFolder.copiesClosed && lastFolder.naming == NAME_BY_LINKING_UNNAMED)
        lastFolder.naming = NAME_BY_LINK;
    lastFolder.batchFiles = lastFolder.flushing == FLUSH_EACH_FILE             ? 1
                            : lastFolder.naming == NAME_BY_LINKING_UNNAMED ? mayStayOpen
                                                                           : (unsigned)COPY_BATCH_TEMPORARIES;
    // A folder whose default ACL cannot be read would give copies an ACL
    // the program did not choose.
    ssize_t defaultAcl = fgetxattr(descriptor, "system.posix_acl_default", nullptr, 0);
    if (defaultAcl < 0 && errno != ENODATA && errno != EOPNOTSUPP && errno != ENOSYS) {
        SetLastErrorFromErrno(errno);
        ForgetLastFolder();
        return nullptr;
    }
    lastFolder.hasDefaultAcl = defaultAcl > 0;
    bool groupsInherited = (folder.st_mode & S_ISGID) != 0;
    lastFolder.newFileGroup = groupsInherited ? folder.st_gid : getegid();
    known = true;
    return &lastFolder;
}

const TargetFolder *FolderOf(const char *newName)
{
    const char *slash = strrchr(newName, '/');
    size_t length = !slash ? 1 : slash == newName ? 1 : (size_t)(slash - newName);
    const char *path = !slash ? "." : slash == newName ? "/" : newName;
    return Lookup(path, length);
}

const TargetFolder *FolderAt(const char *folder)
{
    // A trailing separator (but the root's) names the same folder.
    return Lookup(folder, TrimmedLength(folder));
}

void LetGoOfFolders()
{
    ForgetLastFolder();
    if (kitFolder.descriptor >= 0)
        close(kitFolder.descriptor);
    kitFolder.descriptor = -1;
    madeFolder[0] = '\0';
}

int HoldKitFolder(const char *path)
{
    // A run starts with no folder of an earlier run in this process, which
    // may be gone, and another made under its path.
    LetGoOfFolders();
    size_t length = TrimmedLength(path);
    struct stat status;
    if (length >= sizeof kitFolder.path)
        return -1;
    int descriptor = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return -1;
    }
    LearnFolder(&kitFolder, path, length, descriptor, status);
    return descriptor;
}

int HeldKitFolder()
{
    return kitFolder.descriptor;
}

int KitFolderMoved(const char *path)
{
    const char *rest;
    if (!Within(kitFolder, path, &rest))
        return 0;
    struct stat now;
    if (stat(kitFolder.path, &now) != 0)
        return errno;
    return now.st_dev == kitFolder.device && now.st_ino == kitFolder.inode ? 0 : ENOENT;
}

void NoteMadeFolder(const char *path)
{
    size_t length = TrimmedLength(path);
    if (length >= sizeof madeFolder)
        length = 0;
    memcpy(madeFolder, path, length);
    madeFolder[length] = '\0';
}
