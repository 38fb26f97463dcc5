// Linux: the target folder of a copy, looked up when it differs from the
// last one. The installer copies a whole job into one folder by its
// absolute path, so that is once per job; a relative path, which depends on
// the current directory, is looked up every time. What the folder can do is
// learned here once, so that each copy runs only the one way that works:
// how a copy is named, how a batch is flushed (from the one table of file-
// system types), whether inode numbers last, and whether the batch's copies
// may stay open.
#include "target_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "last_error.h"
#include "platform_api.h"

static TargetFolder lastFolder = { "", 0, -1, NAME_BY_LINKING_UNNAMED, FLUSH_FILE_SYSTEM, true, false, 1, false, 0 };
static bool known;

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

BOOL DeletesMayBeCutShort(LPCSTR folder)
{
    int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return 1;
    bool whole = FileSystemOf(descriptor).wholeDeletes;
    close(descriptor);
    return !whole;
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
    for (unsigned i = 0; i < learnedCount; i++)
        if (strcmp(learned[i].path, folder) == 0)
            return learned[i].style;
    int opened = -1;
    if (descriptor < 0)
        descriptor = opened = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// Tries the ways of naming a copy from the best down, once, with a probe
// file of this process's own that is removed again.
static NamingStyle LearnNaming(int folder)
{
    int unnamed = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        close(unnamed);
        return NAME_BY_LINKING_UNNAMED;
    }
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

// The record of the folder path[0..length), learned when it is not the
// last one asked for.
static const TargetFolder *Lookup(const char *path, size_t length)
{
    if (known && path[0] == '/' && length == lastFolder.length && memcmp(path, lastFolder.path, length) == 0)
        return &lastFolder;
    if (length >= sizeof lastFolder.path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    if (lastFolder.descriptor >= 0)
        close(lastFolder.descriptor);
    known = false;
    memcpy(lastFolder.path, path, length);
    lastFolder.path[length] = '\0';
    lastFolder.length = length;
    lastFolder.descriptor = open(lastFolder.path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lastFolder.descriptor < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    FileSystemType fileSystem = FileSystemOf(lastFolder.descriptor);
    lastFolder.flushing = fileSystem.flushing;
    lastFolder.keepsInodeNumbers = fileSystem.keepsInodeNumbers;
    lastFolder.naming = LearnNaming(lastFolder.descriptor);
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
    ssize_t defaultAcl = fgetxattr(lastFolder.descriptor, "system.posix_acl_default", nullptr, 0);
    if (defaultAcl < 0 && errno != ENODATA && errno != EOPNOTSUPP && errno != ENOSYS) {
        SetLastErrorFromErrno(errno);
        close(lastFolder.descriptor);
        lastFolder.descriptor = -1;
        return nullptr;
    }
    lastFolder.hasDefaultAcl = defaultAcl > 0;
    struct stat folder;
    bool groupsInherited = fstat(lastFolder.descriptor, &folder) == 0 && (folder.st_mode & S_ISGID);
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
    size_t length = strlen(folder);
    // A trailing separator (but the root's) names the same folder.
    while (length > 1 && folder[length - 1] == '/')
        length--;
    return Lookup(folder, length);
}

const TargetFolder *KnownFolder(const char *folder)
{
    size_t length = strlen(folder);
    while (length > 1 && folder[length - 1] == '/')
        length--;
    bool same = known && folder[0] == '/' && length == lastFolder.length && memcmp(folder, lastFolder.path, length) == 0;
    return same ? &lastFolder : nullptr;
}
