// Windows: a copy's identity is its volume's serial number and its file
// index, kept in the common set of this run's copies.
#include "own_copies.h"

#include "../../common/own_copies.h"

static Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION &file)
{
    return Identity{ file.dwVolumeSerialNumber,
                     (unsigned long long)file.nFileIndexHigh << 32 | file.nFileIndexLow };
}

void ForgetOwnCopiesOfRun()
{
    ForgetOwnCopies();
}

void NoteOwnCopy(const BY_HANDLE_FILE_INFORMATION &copy)
{
    RememberOwnCopy(IdentityOf(copy));
}

bool IsOwnCopy(const BY_HANDLE_FILE_INFORMATION &file)
{
    return MayBeOwnCopy(IdentityOf(file));
}
