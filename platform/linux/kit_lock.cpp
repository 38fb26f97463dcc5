// Linux: one installer at a time in a kit folder, by an advisory lock
// (flock) on the folder itself. The kernel drops the lock when its holder
// ends, even when it is killed, so a stale lock cannot block a later run.
#include "platform_api.h"

#include "kit_lock.h"
#include "own_copies.h"
#include "target_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static int lockedFolder = -1;

void LockKitFolder(LPCSTR folder)
{
    // A run begins here: no copy is its own yet.
    ForgetOwnCopiesOfRun();
    // The kit folder is flushed within each batch (the record of its
    // deletes): how is learned now, before any move.
    FlushStyleAt(folder, -1);
    lockedFolder = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockedFolder < 0)
        return;
    int result;
    do
        result = flock(lockedFolder, LOCK_EX);
    while (result != 0 && errno == EINTR);
    // A file system that refuses the lock gets a run without it: it would
    // otherwise refuse every install there.
    if (result != 0) {
        close(lockedFolder);
        lockedFolder = -1;
    }
}

void UnlockKitFolder(void)
{
    if (lockedFolder < 0)
        return;
    close(lockedFolder); // closing the only descriptor releases the lock
    lockedFolder = -1;
}

bool HoldsKitLock()
{
    return lockedFolder >= 0;
}
