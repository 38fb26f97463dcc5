// Linux: copying a file so that its target name only ever holds a complete
// copy, and deleting a name only while it still refers to the file that was
// copied, unchanged.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy_attributes.h"
#include "copy_bytes.h"
#include "last_error.h"
#include "publish_copy.h"
#include "target_folder.h"

// The last source copied whole, as it was when its copy began. The
// installer deletes a source right after copying it, by the same name.
static struct {
    bool known;
    char name[PATH_MAX];
    struct stat identity;
} copiedSource;

static bool SameTimes(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// True when the file is still the one described by before and has not
// been written, truncated or had its attributes changed since.
static bool Unchanged(const struct stat *before, const struct stat *now)
{
    return now->st_dev == before->st_dev && now->st_ino == before->st_ino && now->st_size == before->st_size &&
           SameTimes(now->st_mtim, before->st_mtim) && SameTimes(now->st_ctim, before->st_ctim);
}

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists)
{
    copiedSource.known = false;
    const TargetFolder *folder = FolderOf(newName);
    if (!folder) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    // Opening never blocks (a FIFO) and takes no terminal; anything but a
    // regular file is refused before a byte is read.
    int source = open(existingName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (source < 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    struct stat from;
    bool stated = fstat(source, &from) == 0;
    if (!stated || !S_ISREG(from.st_mode)) {
        if (stated)
            SetLastError(LUMENAR_ERROR_NOT_A_FILE);
        else
            SetLastErrorFromErrno(errno);
        close(source);
        return 0;
    }

    bool unnamed;
    char temporary[PATH_MAX];
    int target = OpenCopy(folder, newName, temporary, from.st_mode & 0777, &unnamed);
    if (target < 0) {
        close(source);
        return 0;
    }
    // A source written to, truncated or replaced in place while it was
    // copied has not been copied whole. CopyBytes and KeepAttributes set
    // the error of their failure. The source's close counts too: whatever
    // the kernel reports about the file, its copy is not trusted.
    struct stat after;
    bool whole = CopyBytes(source, target, &from) && KeepAttributes(source, target, &from, folder);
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
    if (!PublishCopy(target, unnamed, whole, temporary, newName, &from, failIfExists))
        return 0;

    size_t length = strlen(existingName);
    if (length < sizeof copiedSource.name) {
        memcpy(copiedSource.name, existingName, length + 1);
        copiedSource.identity = from;
        copiedSource.known = true;
    }
    return 1;
}

// A name that was just copied is deleted only while it still refers to
// the file that was copied, unchanged; anything else put under the name
// since stays. What is left between the look and the unlink is one system
// call's time, in which another process could still replace the name; no
// Linux call removes a name only if it refers to a given file.
BOOL DeleteFileA(LPCSTR name)
{
    if (copiedSource.known && strcmp(name, copiedSource.name) == 0) {
        copiedSource.known = false;
        struct stat now;
        if (stat(name, &now) != 0) {
            SetLastErrorFromErrno(errno);
            return 0;
        }
        if (!Unchanged(&copiedSource.identity, &now)) {
            SetLastError(ERROR_FILE_INVALID);
            return 0;
        }
    }
    if (unlink(name) == 0)
        return 1;
    SetLastErrorFromErrno(errno);
    return 0;
}
