// Linux: the error code of the last operation that failed, as the directory
// search sets it.
#include "platform_api.h"

static DWORD lastError;

DWORD GetLastError(void)
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}
