// Windows: a copy's identity is its volume's serial number and its file
// index, kept in the common record of this run's copies.
#include "published_copies.h"

#include "../../common/own_copies.h"

static Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION &file)
{
    return Identity{ file.dwVolumeSerialNumber,
                     (unsigned long long)file.nFileIndexHigh << 32 | file.nFileIndexLow };
}

void ForgetPublishedCopies()
{
    ForgetOwnCopies();
}

void RememberPublishedCopy(const BY_HANDLE_FILE_INFORMATION &copy)
{
    RememberOwnCopy(IdentityOf(copy));
}

bool IsPublishedCopy(const BY_HANDLE_FILE_INFORMATION &file)
{
    return MayBeOwnCopy(IdentityOf(file));
}
