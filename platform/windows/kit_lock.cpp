// Windows: one installer at a time in a kit folder, by a named mutex whose
// name is the folder's file index. So two runs wait for each other
// whatever path each came by (a drive letter of its own, subst, a
// junction, a mapped drive). The volume's serial number is left out: Wine
// gives each drive letter a serial number of its own, so the same folder by
// two drives would get two locks. Two folders on two volumes that share an
// index only wait for each other. Windows hands a mutex whose holder ended
// without releasing it to the next waiter, so a killed run blocks nobody.
#include "platform_api.h"

#include <stdio.h>

#include "../../common/name_hash.h"
#include "kit_lock.h"
#include "published_copies.h"
#include "target_folders.h"
#include "temporaries.h"

static HANDLE lockedFolder = NULL;

// The mutex's name for the current directory; where its identity cannot
// be had, a hash of its path folded to one case (a backslash is reserved
// in such names, and the file system ignores case).
static void LockName(const char *path, char *name, size_t capacity)
{
    HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    bool known = folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    if (known)
        snprintf(name, capacity, "Local\\lumenar-install-folder-%08lx%08lx", (unsigned long)info.nFileIndexHigh,
                 (unsigned long)info.nFileIndexLow);
    else
        snprintf(name, capacity, "Local\\lumenar-install-%016llx", NameHash(path, true));
}

void LockKitFolder(LPCSTR folder)
{
    // A run begins here: no copy is its own yet.
    ForgetPublishedCopies();
    ForgetRemainingTemporaries();
    // The current directory is locked while it is one, but the run enters
    // each target folder for a moment; the kit folder is held throughout.
    HoldFolder(HOLD_KIT_FOLDER, folder);
    char name[64];
    LockName(folder, name, sizeof name);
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
