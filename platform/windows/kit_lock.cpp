// Windows: one installer at a time in a kit folder, by a named mutex whose
// name is derived from the folder's full path. A backslash is reserved in
// such names, so the path is folded to one case (the file system ignores
// case) and hashed. Windows hands a mutex whose holder ended without
// releasing it to the next waiter, so a killed run blocks nobody.
#include "platform_api.h"

#include <string.h>

#include "../../common/name_hash.h"
#include "kit_lock.h"
#include "published_copies.h"
#include "target_folders.h"
#include "temporaries.h"

static HANDLE lockedFolder = NULL;

void LockKitFolder(LPCSTR folder)
{
    // A run begins here: no copy is its own yet.
    ForgetPublishedCopies();
    ForgetRemainingTemporaries();
    // The current directory is locked while it is one, but the run enters
    // each target folder for a moment; the kit folder is held throughout.
    HoldFolder(HOLD_KIT_FOLDER, folder);
    unsigned long long hash = NameHash(folder, true);
    static const char prefix[] = "Local\\lumenar-install-";
    char name[sizeof prefix + 16];
    memcpy(name, prefix, sizeof prefix - 1);
    for (int digit = 0; digit < 16; digit++)
        name[sizeof prefix - 1 + digit] = "0123456789abcdef"[(hash >> (60 - 4 * digit)) & 15];
    name[sizeof prefix - 1 + 16] = '\0';

    lockedFolder = CreateMutexA(NULL, FALSE, name);
    if (lockedFolder == NULL)
        return; // no mutex to be had: the run goes on without it
    DWORD waited = WaitForSingleObject(lockedFolder, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(lockedFolder);
        lockedFolder = NULL;
    }
}

void UnlockKitFolder(void)
{
    LetGoOfFolder(HOLD_JOB_FOLDER);
    LetGoOfFolder(HOLD_KIT_FOLDER);
    if (lockedFolder == NULL)
        return;
    ReleaseMutex(lockedFolder);
    CloseHandle(lockedFolder);
    lockedFolder = NULL;
}

bool KitFolderIsLocked()
{
    return lockedFolder != NULL;
}
