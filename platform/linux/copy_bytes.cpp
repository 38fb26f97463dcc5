// Linux: copying a file's bytes in the kernel where the file systems allow
// it (a reflink on btrfs and xfs), else through a buffer; holes skipped.
// A failure sets the last error to its reason.
#include "copy_bytes.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "last_error.h"

static char copyBuffer[128 * 1024];
// Whether the copy's failure was the target's (a write, the target's size
// or position) rather than the source's.
static bool failedOnTarget;

// The side of a failed kernel copy, which one error reports for both
// files: a full or read-only target's errors are the target's; for any
// other the source is read once more where the copy stopped, and a source
// that reads is not the one at fault.
static bool KernelCopyFailedOnTarget(int source, int error)
{
    if (error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS)
        return true;
    char probe;
    off_t at = lseek(source, 0, SEEK_CUR);
    return at >= 0 && pread(source, &probe, 1, at) >= 0;
}

static bool WriteAll(int target, const char *data, ssize_t length)
{
    while (length > 0) {
        ssize_t written = write(target, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failedOnTarget = true;
            SetLastErrorFromErrno(written < 0 ? errno : ENOSPC);
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

// Copies length bytes from the source's file position to the target's.
// The size is known, so the copy stops there without asking for the end;
// a source that grows or shrinks meanwhile is caught by the check of the
// source after the copy.
static bool CopyRange(int source, int target, off_t length)
{
    bool kernelCopy = true;
    while (length > 0) {
        ssize_t moved;
        size_t chunk = length < (1 << 30) ? (size_t)length : (size_t)1 << 30;
        if (kernelCopy) {
            moved = copy_file_range(source, nullptr, target, nullptr, chunk, 0);
            // Some file systems report an empty file they cannot copy this
            // way; the buffered copy then reads what is there.
            if (moved == 0 || (moved < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                             errno == EOPNOTSUPP))) {
                kernelCopy = false;
                continue;
            }
        } else {
            moved = read(source, copyBuffer, chunk < sizeof copyBuffer ? chunk : sizeof copyBuffer);
            if (moved > 0 && !WriteAll(target, copyBuffer, moved))
                return false;
        }
        if (moved < 0 && errno == EINTR)
            continue;
        // An error, or the source ended before its size: it changed.
        if (moved < 0) {
            int error = errno;
            failedOnTarget = kernelCopy && KernelCopyFailedOnTarget(source, error);
            SetLastErrorFromErrno(error);
        }
        else if (moved == 0)
            SetLastError(ERROR_FILE_INVALID);
        if (moved <= 0)
            return false;
        length -= moved;
    }
    return true;
}

// Copies only the source's data, from one SEEK_DATA to the next SEEK_HOLE,
// and then gives the target the source's size. A file system that cannot
// set the size that way (fusefat refuses every ftruncate) gets the last
// byte, a zero, written instead.
static bool CopyData(int source, int target, off_t size)
{
    off_t end = 0; // of the data copied so far
    while (end < size) {
        off_t data = lseek(source, end, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left
        off_t hole = data < 0 ? -1 : lseek(source, data, SEEK_HOLE);
        if (hole < 0 || lseek(source, data, SEEK_SET) != data) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (lseek(target, data, SEEK_SET) != data) {
            failedOnTarget = true;
            SetLastErrorFromErrno(errno);
            return false;
        }
        if (hole > size)
            hole = size;
        if (!CopyRange(source, target, hole - data))
            return false;
        end = hole;
    }
    if (end == size)
        return true;
    static const char zero = 0;
    if (ftruncate(target, size) == 0)
        return true;
    if (lseek(target, size - 1, SEEK_SET) != size - 1) {
        failedOnTarget = true;
        SetLastErrorFromErrno(errno);
        return false;
    }
    return WriteAll(target, &zero, 1);
}

bool CopyBytes(int source, int target, const struct stat *from, bool *targetFailed)
{
    failedOnTarget = false;
    bool copied = (off_t)from->st_blocks * 512 < from->st_size ? CopyData(source, target, from->st_size)
                                                              : CopyRange(source, target, from->st_size);
    *targetFailed = !copied && failedOnTarget;
    return copied;
}
