// Linux: the temporaries copies are written under where a folder has no
// unnamed files, beside their targets: their names, their making and
// removal, and those a folder would not let go. A temporary that stays so
// is tried again at the end of the run, through its folder's descriptor,
// and told when it still stays: no other program's hold keeps a name from
// being removed, but a folder can refuse the removal itself (an
// append-only one refuses every removal, and one whose permissions were
// changed meanwhile may).
#include "temporaries.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "../../common/name_hash.h"
#include "kit_lock.h"
#include "last_error.h"
#include "pending_temporary.h"

// A run leaves few that stay: one per copy given up in such a folder
// before its naming was refused there.
enum { REMAINING_CAPACITY = 64 };

static struct {
    int folder;
    int error;
    char path[PATH_MAX];
    char name[sizeof(PENDING_COPY::temporary)];
} remaining[REMAINING_CAPACITY];
static DWORD remainingCount;

// Notes that name stays in the folder open as folder, whose path is
// folderPath, after its removal failed with error (an errno). The folder's
// descriptor is duplicated, so the temporary is tried again in that very
// folder once the layer has let it go.
static void NoteRemainingTemporary(int folder, const char *folderPath, const char *name, int error)
{
    if (remainingCount == REMAINING_CAPACITY || strlen(name) >= sizeof remaining[0].name)
        return;
    int kept = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return;
    auto &entry = remaining[remainingCount];
    int length = snprintf(entry.path, sizeof entry.path, "%s%s%s", folderPath,
                          folderPath[0] != '\0' && folderPath[strlen(folderPath) - 1] != '/' ? "/" : "", name);
    if (length < 0 || (size_t)length >= sizeof entry.path) {
        close(kept);
        return;
    }
    entry.folder = kept;
    entry.error = error;
    strcpy(entry.name, name);
    remainingCount++;
}

// The copy's temporary name beside its target, made from the target's
// name: a run killed while it exists leaves it behind, and the next copy to
// the same target clears it. A run without the kit folder's lock may share
// the folder with another run, which would clear this run's temporary while
// it is written and publish its own half-written one under that name; such
// a run adds its process number, so that every temporary is its writer's
// own, and leaves what a killed run left to be removed by hand.
bool MakeTemporaryName(PENDING_COPY *copy)
{
    unsigned long long hash = NameHash(LastName(copy->targetName), false);
    size_t capacity = sizeof copy->temporary;
    int length = HoldsKitLock() ? snprintf(copy->temporary, capacity, ".lumenar-%016llx.tmp", hash)
                                : snprintf(copy->temporary, capacity, ".lumenar-%016llx-%ld.tmp", hash, (long)getpid());
    if (length > 0 && (size_t)length < capacity)
        return true;
    copy->temporary[0] = '\0';
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

void ClaimTemporary(PENDING_COPY *copy)
{
    unlinkat(copy->folder, copy->temporary, 0);
    copy->pendingSlot = AddPendingTemporary(copy->folder, copy->temporary);
}

void ForgetTemporary(PENDING_COPY *copy)
{
    ForgetPendingTemporary(copy->pendingSlot);
    copy->pendingSlot = -1;
    copy->temporary[0] = '\0';
}

// A temporary its folder will not let go (an append-only folder, one whose
// permissions changed) is told at the end of the run.
void RemoveTemporary(PENDING_COPY *copy)
{
    if (copy->temporary[0] != '\0' && unlinkat(copy->folder, copy->temporary, 0) != 0 && errno != ENOENT) {
        const FolderFacts *folder = HeldFolderOf(copy->folder);
        NoteRemainingTemporary(copy->folder, folder ? folder->path : "", copy->temporary, errno);
    }
    ForgetTemporary(copy);
}

int OpenCopy(const FolderFacts *folder, PENDING_COPY *copy, mode_t mode)
{
    int target;
    copy->folder = folder->descriptor;
    if (folder->naming == NAME_BY_LINKING_UNNAMED) {
        target = openat(folder->descriptor, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    } else {
        if (!MakeTemporaryName(copy))
            return -1;
        ClaimTemporary(copy);
        target = openat(folder->descriptor, copy->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (target < 0) {
            int error = errno;
            ForgetTemporary(copy);
            errno = error;
        }
    }
    if (target < 0)
        SetLastErrorFromErrno(errno);
    return target;
}

void ForgetRemainingTemporaries()
{
    for (DWORD i = 0; i < remainingCount; i++)
        close(remaining[i].folder);
    remainingCount = 0;
}

DWORD RemoveRemainingTemporaries(void)
{
    DWORD left = 0;
    for (DWORD i = 0; i < remainingCount; i++) {
        if (unlinkat(remaining[i].folder, remaining[i].name, 0) == 0 || errno == ENOENT) {
            close(remaining[i].folder);
            continue;
        }
        remaining[i].error = errno;
        if (left != i)
            remaining[left] = remaining[i];
        left++;
    }
    remainingCount = left;
    return left;
}

BOOL RemainingTemporary(DWORD index, LPSTR path, DWORD capacity, DWORD *error)
{
    if (index >= remainingCount || strlen(remaining[index].path) >= capacity)
        return 0;
    strcpy(path, remaining[index].path);
    SetLastErrorFromErrno(remaining[index].error);
    *error = GetLastError();
    return 1;
}

