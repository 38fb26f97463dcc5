// Linux: a run's start and end. The kit folder is held by a descriptor
// from the start (held_folders.h), which the lock is taken on, and the
// record of a batch's deletes is noted for the handler of the signals that
// ask a run to end (pending_temporary.h).
#include "platform_api.h"

#include <sys/resource.h>

#include "held_folders.h"
#include "own_copies.h"
#include "pending_temporary.h"
#include "temporaries.h"

// How many of a batch's copies may stay open until they are named, with
// some files to spare: up to COPY_BATCH_FILES, and none unless at least
// COPY_BATCH_TEMPORARIES may. The soft limit on open files is raised
// towards the hard one for that (the soft one is 1,024 on most systems, the
// hard one far more). Fewer, larger batches make fewer journal commits,
// each of which writes every folder block the batch changed.
static unsigned RaiseOpenFileLimit()
{
    enum { KEPT_FREE = 64 };
    const rlim_t wanted = COPY_BATCH_FILES + KEPT_FREE;
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return 0;
    if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max < wanted ? files.rlim_max : wanted;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    rlim_t open = files.rlim_cur > KEPT_FREE ? files.rlim_cur - KEPT_FREE : 0;
    if (open < COPY_BATCH_TEMPORARIES)
        return 0;
    return open < COPY_BATCH_FILES ? (unsigned)open : (unsigned)COPY_BATCH_FILES;
}

// The core has just entered the kit folder by its path: the folder held is
// the current directory, not whatever the path leads to a moment later.
void BeginRun(LPCSTR folder)
{
    ForgetOwnCopiesOfRun();
    ForgetRemainingTemporaries();
    HoldKitFolder(folder, RaiseOpenFileLimit());
}

void EndRun(void)
{
    LetGoOfFolders();
}

// On a signal, the record's folder is flushed in its own way where it is
// held, else as a file system of an unknown type is.
void BeginDeleteRecord(LPCSTR path)
{
    HeldPath place = ThroughHeld(path);
    const FolderFacts *folder = HeldFolderOf(place.folder);
    AddPendingOwnFile(place.folder, place.rest, path, folder ? folder->flush : FlushMethodsOf(-1));
}

void EndDeleteRecord(void)
{
    ForgetPendingOwnFile();
}
