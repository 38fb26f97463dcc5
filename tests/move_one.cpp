/*
 * Runs the copy steps on a batch of one file, deleting the source only once its copy has the final
 * name.
 */
#include "move_one.h"

bool CopyOne(const char *source, const char *target, PENDING_COPY *copy)
{
    if (!WriteCopy(source, target, copy))
        return false;
    if (!FlushCopies(copy, 1)) {
        DropCopy(copy);
        return false;
    }
    return NameCopy(copy, 1, 0);
}

bool MoveOne(const char *source, const char *target)
{
    PENDING_COPY copy;
    return CopyOne(source, target, &copy) && DeleteCopiedSource(&copy);
}
