// Linux: no other program's hold keeps a name from being removed, but a
// folder can refuse the removal itself: an append-only one refuses every
// removal, and one whose permissions were changed meanwhile may. A
// temporary that stays so is tried again at the end of the run, through
// its folder's descriptor, and told when it still stays.
#include "platform_api.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "last_error.h"
#include "remaining_temporaries.h"

// A run leaves few such temporaries: one per copy given up in such a
// folder before its naming was refused there.
enum { REMAINING_CAPACITY = 64 };

static struct {
    int folder;
    int error;
    char path[PATH_MAX];
    char name[sizeof(PENDING_COPY::temporary)];
} remaining[REMAINING_CAPACITY];
static DWORD remainingCount;

void NoteRemainingTemporary(int folder, const char *folderPath, const char *name, int error)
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
