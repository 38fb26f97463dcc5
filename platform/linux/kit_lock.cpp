// Linux: one installer at a time in a kit folder, by an advisory lock
// (flock) on the folder itself, through the descriptor the run holds for
// the kit folder (target_folder.h). The kernel drops the lock when its
// holder ends, even when it is killed, so a stale lock cannot block a
// later run.
#include "platform_api.h"

#include "kit_lock.h"
#include "own_copies.h"
#include "remaining_temporaries.h"
#include "target_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static bool locked;

// The core has just entered the kit folder by its path: the folder held is
// the current directory, not whatever the path leads to a moment later.
void LockKitFolder(LPCSTR folder)
{
    // A run begins here: no copy is its own yet, no temporary remains.
    ForgetOwnCopiesOfRun();
    ForgetRemainingTemporaries();
    // The kit folder is flushed within each batch (the record of its
    // deletes): how is learned now, before any move.
    locked = false;
    int held = HoldKitFolder(folder);
    if (held < 0)
        return;
    int result;
    do
        result = flock(held, LOCK_EX);
    while (result != 0 && errno == EINTR);
    // A file system that refuses the lock gets a run without it: it would
    // otherwise refuse every install there.
    locked = result == 0;
}

// The run is over: its folders are let go, and closing the kit folder's
// only descriptor releases the lock.
void UnlockKitFolder(void)
{
    locked = false;
    LetGoOfFolders();
}

bool HoldsKitLock()
{
    return locked;
}
