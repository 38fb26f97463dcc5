// Linux: the flush of a folder's names, and whether a delete there can be
// cut short by a power cut, each in the folder's way (folder_facts.h). A
// held folder (the target folder, the kit folder) is reached through its
// descriptor and asked its facts; another is opened, and its file system
// asked, for the call.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "held_folders.h"
#include "last_error.h"

// A folder reached through the kit folder's path fails as not found once
// that path leads elsewhere (KitFolderMoved): the run's moves no longer go
// where it was started, and the core says the kit folder moved.
BOOL FlushFolder(LPCSTR folder)
{
    if (int moved = KitFolderMoved(folder)) {
        SetLastErrorFromErrno(moved);
        return 0;
    }
    int opened;
    int descriptor = FolderDescriptor(folder, &opened);
    if (descriptor < 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    bool flushed = FolderFlush(descriptor)->names(descriptor);
    int error = errno;
    if (opened >= 0 && close(opened) != 0 && flushed) {
        error = errno;
        flushed = false;
    }
    if (!flushed)
        SetLastErrorFromErrno(error);
    return flushed;
}

// Where the file system keeps the order of its changes, the folder is only
// reached, so that one that is gone fails as its flush would. Elsewhere
// the folder is flushed.
BOOL OrderFolder(LPCSTR folder)
{
    int opened;
    int descriptor = FolderDescriptor(folder, &opened);
    bool keepsOrder = descriptor >= 0 && FolderFlush(descriptor)->keepsOrder;
    if (opened >= 0)
        close(opened);
    if (!keepsOrder)
        return FlushFolder(folder);
    if (int moved = KitFolderMoved(folder)) {
        SetLastErrorFromErrno(moved);
        return 0;
    }
    return 1;
}

// No delete can be done at all in an append-only or immutable kit folder,
// nor in one this process may not write (a read-only disk, a folder of
// another user's), so none can be cut short there; a record of deletes
// could not even be written or removed. Where the kernel does not check
// the permissions itself (FUSE, network file systems), its answer to the
// look is not trusted, and the record is kept.
BOOL DeletesMayBeCutShort(LPCSTR folder)
{
    int opened;
    int descriptor = FolderDescriptor(folder, &opened);
    if (descriptor < 0)
        return 1;
    const FolderFacts *held = HeldFolderOf(descriptor);
    bool appendOnly = held && held->appendOnly;
    bool whole = held ? held->wholeDeletes : FileSystemOf(descriptor).wholeDeletes;
    bool unwritable = !FolderFlush(descriptor)->eachCopyAlone && faccessat(descriptor, ".", W_OK, AT_EACCESS) != 0 &&
                      (errno == EACCES || errno == EROFS);
    if (opened >= 0)
        close(opened);
    return !appendOnly && !whole && !unwritable;
}
