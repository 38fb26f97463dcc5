// Linux: no other program's hold keeps a name from being removed, so a
// temporary given up is always removed at once and none remains for the
// end of the run.
#include "platform_api.h"

DWORD RemoveRemainingTemporaries(void)
{
    return 0;
}

BOOL RemainingTemporary(DWORD, LPSTR, DWORD, DWORD *)
{
    return 0;
}
