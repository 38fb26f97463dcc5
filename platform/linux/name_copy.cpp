// Linux: putting a durable copy under its final name, once its source is
// seen unchanged.
#include "platform_api.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_identity.h"
#include "held_folders.h"
#include "last_error.h"
#include "publish_copy.h"

// A source written to since its copy began is not named: its copy is
// dropped, an older file under the name stays, and the source stays in the
// kit, reported. So is one that cannot be looked at. A source that is gone
// is named all the same, since its copy then holds the only bytes left of
// it (its delete then reports it gone).
static bool MayNameCopyOf(const PENDING_COPY *copy)
{
    struct stat now;
    if (stat(copy->sourceName, &now) != 0) {
        if (errno == ENOENT)
            return true;
        SetLastErrorFromErrno(errno);
        return false;
    }
    if (Unchanged(&copy->seen, &now))
        return true;
    SetLastError(ERROR_FILE_INVALID);
    return false;
}

// Where each copy is its own batch (FUSE, network file systems) the copy
// is named right after its own flush, and the look is not made: there a
// look by name so soon after the copy can answer from other attributes
// than the copy saw (FUSE's FAT and exFAT), which would keep every such
// file back.
BOOL NameCopy(PENDING_COPY *copies, DWORD, DWORD index)
{
    PENDING_COPY *copy = &copies[index];
    const FolderFacts *folder = FolderOf(copy->targetName);
    if (!folder || (!folder->flush->eachCopyAlone && !MayNameCopyOf(copy)) || !PublishCopy(folder, copy)) {
        DropCopy(copy);
        return 0;
    }
    copy->named = true;
    // The unnamed copy's data is on the disk already, but a close that
    // reports an error leaves the copy in doubt: it keeps its name, and its
    // source stays.
    int targetFile = copy->targetFile;
    copy->targetFile = -1;
    if (targetFile >= 0 && close(targetFile) != 0) {
        SetLastErrorFromErrno(errno);
        return 0;
    }
    return 1;
}
