// Linux: a run's start and end. The kit folder is held by a descriptor
// from the start (target_folder.h), which the lock is taken on, and the
// record of a batch's deletes is noted for the handler of the signals that
// ask a run to end (pending_temporary.h).
#include "platform_api.h"

#include "own_copies.h"
#include "pending_temporary.h"
#include "remaining_temporaries.h"
#include "target_folder.h"

// The core has just entered the kit folder by its path: the folder held is
// the current directory, not whatever the path leads to a moment later.
void BeginRun(LPCSTR folder)
{
    ForgetOwnCopiesOfRun();
    ForgetRemainingTemporaries();
    HoldKitFolder(folder);
}

void EndRun(void)
{
    LetGoOfFolders();
}

void BeginDeleteRecord(LPCSTR path)
{
    HeldPath place = ThroughHeld(path);
    AddPendingOwnFile(place.folder, place.rest, path);
}

void EndDeleteRecord(void)
{
    ForgetPendingOwnFile();
}
