// Windows: the wait for a brief holder of a file.
#include "held_files.h"

#include "exact_names.h"

static DWORD runWaited;

bool WaitForBriefHolder(DWORD error, bool justWritten, DWORD *waited)
{
    bool brief = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                 (justWritten && error == ERROR_ACCESS_DENIED);
    if (!brief || *waited >= FILE_WAIT_MILLISECONDS || runWaited >= RUN_WAIT_MILLISECONDS) {
        SetLastError(error);
        return false;
    }
    // As long again as waited so far: 10, 10, 20, 40, ... milliseconds, at
    // most half a second at a time.
    DWORD delay = *waited < 10 ? 10 : *waited > 500 ? 500 : *waited;
    Sleep(delay);
    *waited += delay;
    runWaited += delay;
    return true;
}

HANDLE OpenWaitingForHolder(const WCHAR *path, DWORD access, DWORD share, DWORD flags, OpenRoute route,
                            bool justWritten, DWORD *waited)
{
    for (;;) {
        HANDLE file = route == OPEN_BY_EXACT_NAME
                          ? OpenByExactName(path, access, share, EXACT_OPEN_EXISTING, 0, false)
                          : CreateFileW(path, access, share, NULL, OPEN_EXISTING, flags, NULL);
        if (file != INVALID_HANDLE_VALUE || waited == NULL || !WaitForBriefHolder(GetLastError(), justWritten, waited))
            return file;
    }
}
