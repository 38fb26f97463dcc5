// Linux: the error code of the last operation that failed, as the layer
// sets it, and the system's text for it.
#include "platform_api.h"

#include "last_error.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

static DWORD lastError;
static int lastErrno; // behind lastError, or 0 when it was set as a code

// The Windows code for each errno the layer's calls fail with; the first
// errno given for a code is its text where the errno itself is gone.
static const struct {
    int errnoValue;
    DWORD code;
} errnoCodes[] = {
    { ENOENT, ERROR_FILE_NOT_FOUND },
    { ENOTDIR, ERROR_PATH_NOT_FOUND },
    { EACCES, ERROR_ACCESS_DENIED },
    { EPERM, ERROR_ACCESS_DENIED },
    { EISDIR, ERROR_ACCESS_DENIED },
    { EROFS, ERROR_WRITE_PROTECT },
    { ENOMEM, ERROR_NOT_ENOUGH_MEMORY },
    { EMFILE, ERROR_TOO_MANY_OPEN_FILES },
    { ENFILE, ERROR_TOO_MANY_OPEN_FILES },
    { ENOSPC, ERROR_DISK_FULL },
    { EDQUOT, ERROR_DISK_FULL },
    { EFBIG, ERROR_FILE_TOO_LARGE },
    { ETXTBSY, ERROR_SHARING_VIOLATION },
    { EBUSY, ERROR_SHARING_VIOLATION },
    { EEXIST, ERROR_ALREADY_EXISTS },
    { ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE },
    { EIO, ERROR_IO_DEVICE },
    { EXDEV, ERROR_NOT_SAME_DEVICE },
    { ENOTEMPTY, ERROR_DIR_NOT_EMPTY },
    { EINVAL, ERROR_INVALID_PARAMETER },
    { EOPNOTSUPP, ERROR_NOT_SUPPORTED },
    { ENOSYS, ERROR_NOT_SUPPORTED },
    { ELOOP, ERROR_CANT_RESOLVE_FILENAME },
};

// Codes for an errno that has no Windows code: bit 29, which no Windows
// system code has, and the errno in the low 16 bits.
static const DWORD errnoOnlyCodes = 0x20010000u;

DWORD GetLastError(void)
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
    lastErrno = 0;
}

void SetLastErrorFromErrno(int error)
{
    DWORD code = errnoOnlyCodes | ((DWORD)error & 0xFFFFu);
    for (const auto &known : errnoCodes)
        if (known.errnoValue == error) {
            code = known.code;
            break;
        }
    lastError = code;
    lastErrno = error;
}

void SetLastErrorOfOpen(const char *name, int error)
{
    struct stat entry;
    if ((error == ENXIO || error == ENOENT) && lstat(name, &entry) == 0) {
        if (S_ISSOCK(entry.st_mode)) {
            SetLastError(LUMENAR_ERROR_NOT_A_FILE);
            return;
        }
        if (S_ISLNK(entry.st_mode) && error == ENOENT) {
            SetLastError(LUMENAR_ERROR_LINK_TO_NOTHING);
            return;
        }
    }
    SetLastErrorFromErrno(error);
}

// The errno whose text a code gets, or 0 for a code the layer never sets.
static int ErrnoOf(DWORD code)
{
    if (code == lastError && lastErrno != 0)
        return lastErrno;
    if ((code & 0xFFFF0000u) == errnoOnlyCodes)
        return (int)(code & 0xFFFFu);
    for (const auto &known : errnoCodes)
        if (known.code == code)
            return known.errnoValue;
    return 0;
}

DWORD FormatMessageA(DWORD flags, const void *, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void *)
{
    int error = ErrnoOf(messageId);
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || error == 0 || size == 0)
        return 0;
    char text[256];
    const char *message = strerror_r(error, text, sizeof text);
    size_t length = strlen(message);
    if (length >= size)
        return 0;
    memcpy(buffer, message, length + 1);
    return (DWORD)length;
}
