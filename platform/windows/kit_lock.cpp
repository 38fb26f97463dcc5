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

static HANDLE lockedFolder = NULL;

// The mutex's name for the current directory; where its identity cannot
// be had, a hash of its path folded to one case (a backslash is reserved
// in such names, and the file system ignores case).
static void LockName(char *name, size_t capacity)
{
    HANDLE folder = CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    BY_HANDLE_FILE_INFORMATION info;
    bool known = folder != INVALID_HANDLE_VALUE && GetFileInformationByHandle(folder, &info);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    if (known) {
        snprintf(name, capacity, "Local\\lumenar-install-folder-%08lx%08lx", (unsigned long)info.nFileIndexHigh,
                 (unsigned long)info.nFileIndexLow);
        return;
    }
    char path[1024];
    DWORD length = GetCurrentDirectoryA(sizeof path, path);
    snprintf(name, capacity, "Local\\lumenar-install-%016llx",
             length > 0 && length < sizeof path ? NameHash(path, true) : 0ull);
}

void LockKitFolder(void)
{
    char name[64];
    LockName(name, sizeof name);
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
    if (lockedFolder == NULL)
        return;
    ReleaseMutex(lockedFolder);
    CloseHandle(lockedFolder);
    lockedFolder = NULL;
}

bool HoldsKitLock()
{
    return lockedFolder != NULL;
}
