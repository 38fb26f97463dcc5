// Linux: the folders a run holds (held_folders.h). The installer copies a
// whole job into one folder by its absolute path, so the target folder is
// opened, and its facts learned, once per job; a relative path, which
// depends on the current directory, counts as the same folder while it
// leads to the one held.
#include "held_folders.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "last_error.h"

static FolderFacts targetFolder, kitFolder;
// How many unnamed copies the process may keep open, from the run's start
// to its end; outside a run, none.
static unsigned copiesMayStayOpen;
// The folder CreateDirectoryA made last.
static char madeFolder[PATH_MAX];

size_t FolderPart(const char *path, const char **folder)
{
    const char *slash = strrchr(path, '/');
    *folder = !slash ? "." : slash == path ? "/" : path;
    return !slash || slash == path ? 1 : (size_t)(slash - path);
}

const char *LastName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static bool SamePath(const FolderFacts &folder, const char *path, size_t length)
{
    return folder.length == length && memcmp(path, folder.path, length) == 0;
}

// Whether the absolute path lies in the held folder (or is the folder
// itself); *rest is then the part inside it, "." for the folder itself.
static bool Within(const FolderFacts &folder, const char *path, const char **rest)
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
    bool target = Within(targetFolder, path, &inTarget);
    bool kit = Within(kitFolder, path, &inKit);
    if (target && (!kit || targetFolder.length >= kitFolder.length))
        return { targetFolder.descriptor, inTarget };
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

const FolderFacts *HeldFolder(const char *path)
{
    if (path[0] != '/')
        return nullptr;
    size_t length = TrimmedLength(path);
    if (targetFolder.descriptor >= 0 && targetFolder.path[0] == '/' && SamePath(targetFolder, path, length))
        return &targetFolder;
    if (kitFolder.descriptor >= 0 && SamePath(kitFolder, path, length))
        return &kitFolder;
    return nullptr;
}

const FolderFacts *HeldFolderOf(int descriptor)
{
    if (descriptor >= 0 && descriptor == targetFolder.descriptor)
        return &targetFolder;
    if (descriptor >= 0 && descriptor == kitFolder.descriptor)
        return &kitFolder;
    return nullptr;
}

const FolderFacts *HeldFolderOnDevice(dev_t device)
{
    if (targetFolder.descriptor >= 0 && device == targetFolder.device)
        return &targetFolder;
    if (kitFolder.descriptor >= 0 && device == kitFolder.device)
        return &kitFolder;
    return nullptr;
}

const FlushMethods *FolderFlush(int descriptor)
{
    const FolderFacts *held = HeldFolderOf(descriptor);
    return held ? held->flush : FlushMethodsOf(descriptor);
}

int FolderDescriptor(const char *path, int *opened)
{
    *opened = -1;
    if (const FolderFacts *held = HeldFolder(path))
        return held->descriptor;
    HeldPath at = ThroughHeld(path);
    *opened = openat(at.folder, at.rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return *opened;
}

// Opens the folder at path to learn its facts: through the held folders,
// and without following a link where this run made the folder.
static int OpenToLearn(const char *path, struct stat *status)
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

static void ForgetTargetFolder()
{
    if (targetFolder.descriptor >= 0)
        close(targetFolder.descriptor);
    targetFolder.descriptor = -1;
    targetFolder.path[0] = '\0';
    targetFolder.length = 0;
}

// The facts of the target folder path[0..length), learned when it is not
// the one held. A relative path names the same folder while it leads to
// the one held.
static const FolderFacts *Lookup(const char *path, size_t length)
{
    if (targetFolder.descriptor >= 0 && SamePath(targetFolder, path, length)) {
        struct stat now;
        if (path[0] == '/' || (fstatat(AT_FDCWD, targetFolder.path, &now, 0) == 0 &&
                               now.st_dev == targetFolder.device && now.st_ino == targetFolder.inode))
            return &targetFolder;
    }
    if (length >= sizeof targetFolder.path) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    char wanted[PATH_MAX];
    memcpy(wanted, path, length);
    wanted[length] = '\0';
    // Opened before the held folder is let go, which may hold it.
    struct stat folder;
    int descriptor = OpenToLearn(wanted, &folder);
    int error = errno;
    ForgetTargetFolder();
    if (descriptor < 0) {
        SetLastErrorFromErrno(error);
        return nullptr;
    }
    if (!LearnFolderFacts(&targetFolder, wanted, length, descriptor, folder)) {
        ForgetTargetFolder();
        return nullptr;
    }
    LearnCopyFacts(&targetFolder, copiesMayStayOpen);
    return &targetFolder;
}

const FolderFacts *FolderOf(const char *newName)
{
    const char *folder;
    size_t length = FolderPart(newName, &folder);
    return Lookup(folder, length);
}

const FolderFacts *FolderAt(const char *folder)
{
    // A trailing separator (but the root's) names the same folder.
    return Lookup(folder, TrimmedLength(folder));
}

void LetGoOfFolders()
{
    ForgetTargetFolder();
    if (kitFolder.descriptor >= 0)
        close(kitFolder.descriptor);
    kitFolder.descriptor = -1;
    copiesMayStayOpen = 0;
    madeFolder[0] = '\0';
}

int HoldKitFolder(const char *path, unsigned mayStayOpen)
{
    // A run starts with no folder of an earlier run in this process, which
    // may be gone, and another made under its path.
    LetGoOfFolders();
    copiesMayStayOpen = mayStayOpen;
    size_t length = TrimmedLength(path);
    struct stat status;
    int descriptor = length < sizeof kitFolder.path ? OpenToLearn(".", &status) : -1;
    if (descriptor < 0)
        return -1;
    // Copies never go into the kit folder itself: its default ACL matters
    // to none.
    LearnFolderFacts(&kitFolder, path, length, descriptor, status);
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
