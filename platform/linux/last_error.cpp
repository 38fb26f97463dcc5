// Linux: the error code of the last operation that failed, in the Windows
// codes the core tests for, translated from errno in one place.
#include "platform_api.h"

#include <errno.h>

#include "last_error.h"

static DWORD lastError;
static int lastErrno;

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
    DWORD code;
    switch (error) {
    case ENOENT: code = ERROR_FILE_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    case EACCES: case EPERM: case EROFS: case EISDIR: code = ERROR_ACCESS_DENIED; break;
    case ENOMEM: code = ERROR_NOT_ENOUGH_MEMORY; break;
    case ENOSPC: case EDQUOT: code = ERROR_DISK_FULL; break;
    case EIO: code = ERROR_READ_FAULT; break;
    default: code = ERROR_ACCESS_DENIED; break;
    }
    lastError = code;
    lastErrno = error;
}
