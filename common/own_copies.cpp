/*
 * Keeps one process-wide identity set; once an add fails for memory, MayBeOwnCopy answers true for
 * every file until ForgetOwnCopies.
 */
#include "own_copies.h"

static IdentitySet copies;

void ForgetOwnCopies()
{
    EmptyIdentitySet(&copies);
}

void RememberOwnCopy(Identity file)
{
    AddIdentity(&copies, file);
}

bool MayBeOwnCopy(Identity file)
{
    return MayHoldIdentity(&copies, file);
}

size_t OwnCopiesBytes()
{
    return IdentitySetBytes(&copies);
}
