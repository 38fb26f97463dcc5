// Windows: the wait for a brief holder of a file.
#include "held_files.h"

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
