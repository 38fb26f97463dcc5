// Linux: the target folder of a copy, looked up when it differs from the
// last one. The installer copies a whole job into one folder by its
// absolute path, so that is once per job; a relative path, which depends on
// the current directory, is looked up every time. What the folder can do is
// learned here once, so that each copy runs only the one way that works.
#include "target_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "last_error.h"
#include "platform_api.h"

static TargetFolder lastFolder = { "", 0, -1, NAME_BY_LINKING_UNNAMED, FLUSH_FILE_SYSTEM, false, 0 };
static bool known;

FlushStyle FlushStyleOf(int descriptor)
{
    static const unsigned long fuseMagic = 0x65735546, nfsMagic = 0x6969, smbMagic = 0x517B,
                               cifsMagic = 0xFF534D42, smb2Magic = 0xFE534D42;
    struct statfs fileSystem;
    if (fstatfs(descriptor, &fileSystem) != 0)
        return FLUSH_EACH_FILE;
    unsigned long type = (unsigned long)fileSystem.f_type;
    bool reachesStorage = type != fuseMagic && type != nfsMagic && type != smbMagic && type != cifsMagic &&
                          type != smb2Magic;
    return reachesStorage ? FLUSH_FILE_SYSTEM : FLUSH_EACH_FILE;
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

const TargetFolder *FolderOf(const char *newName)
{
    const char *slash = strrchr(newName, '/');
    size_t length = !slash ? 1 : slash == newName ? 1 : (size_t)(slash - newName);
    const char *path = !slash ? "." : slash == newName ? "/" : newName;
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
    lastFolder.naming = LearnNaming(lastFolder.descriptor);
    lastFolder.flushing = FlushStyleOf(lastFolder.descriptor);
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
