// Linux: deleting a copied source once its copy and the copy's name are on
// the disk, only while its name still refers to the file that was copied,
// unchanged.
#include "platform_api.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_identity.h"
#include "last_error.h"

// What is left between the look and the unlink is one system call's time,
// in which another process could still replace the name; no Linux call
// removes a name only if it refers to a given file.
BOOL DeleteCopiedSource(PENDING_COPY *copy)
{
    BOOL deleted = 0;
    struct stat now;
    if (!copy->named)
        SetLastError(ERROR_FILE_NOT_FOUND);
    else if (stat(copy->sourceName, &now) != 0)
        SetLastErrorFromErrno(errno);
    else if (!Unchanged(&copy->seen, &now, KeepsIdentities(now.st_dev, copy->sourceName)))
        SetLastError(ERROR_FILE_INVALID);
    else if (unlink(copy->sourceName) != 0)
        SetLastErrorFromErrno(errno);
    else
        deleted = 1;
    DropCopy(copy);
    return deleted;
}
