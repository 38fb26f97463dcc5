// Linux: one installer at a time in a kit folder, by an advisory lock
// (flock) on the folder itself, through the descriptor the run holds for
// the kit folder (held_folders.h). The kernel drops the lock when its
// holder ends, even when it is killed, so a stale lock cannot block a
// later run.
#include "platform_api.h"

#include "kit_lock.h"
#include "held_folders.h"

#include <errno.h>
#include <sys/file.h>

static int locked = -1;

void LockKitFolder(void)
{
    locked = -1;
    int held = HeldKitFolder();
    if (held < 0)
        return;
    int result;
    do
        result = flock(held, LOCK_EX);
    while (result != 0 && errno == EINTR);
    // A file system that refuses the lock gets a run without it: it would
    // otherwise refuse every install there.
    if (result == 0)
        locked = held;
}

void UnlockKitFolder(void)
{
    if (locked >= 0)
        flock(locked, LOCK_UN);
    locked = -1;
}

bool HoldsKitLock()
{
    return locked >= 0;
}
