// Windows, for the time until the core moves in batches: the core's
// CopyFileA and DeleteFileA as a batch of one file.
#include "platform_api.h"

#include <string.h>

#undef DeleteFileA

static PENDING_COPY single = {};
static bool pending;

BOOL LumenarCopyFileA(LPCSTR existingName, LPCSTR newName, BOOL)
{
    if (pending)
        DropCopy(&single);
    pending = false;
    if (!WriteCopy(existingName, newName, &single))
        return 0;
    if (!FlushCopies(&single, 1)) {
        DropCopy(&single);
        return 0;
    }
    if (!NameCopy(&single))
        return 0;
    char folder[512];
    strcpy(folder, newName);
    char *separator = strrchr(folder, '\\');
    if (separator)
        *separator = '\0';
    if (!FlushFolder(folder)) {
        DropCopy(&single);
        return 0;
    }
    pending = true;
    return 1;
}

BOOL LumenarDeleteFileA(LPCSTR name)
{
    if (!pending || strcmp(name, single.sourceName) != 0)
        return DeleteFileA(name);
    pending = false;
    return DeleteCopiedSource(&single);
}
