// Linux: a copy's owner, group, permission bits, access ACL and times, set
// on the open copy before it gets its name. Set-user-ID, set-group-ID and
// sticky bits are dropped, as are extended attributes other than the ACL.
#include "copy_attributes.h"

#include <errno.h>
#include <grp.h>
#include <linux/limits.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "held_folders.h"
#include "last_error.h"

static const char accessAcl[] = "system.posix_acl_access";

// True when a change failed because the file system keeps no such thing
// (FAT refuses every change of mode), not because of a fault.
static bool NotKept(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// The process's file-creation mask, read once: a copy whose permissions
// the mask leaves alone needs no separate change of mode.
static mode_t CreationMask()
{
    static mode_t mask = (mode_t)-1;
    if (mask == (mode_t)-1) {
        mask = umask(0);
        umask(mask);
    }
    return mask;
}

// The group the process runs as counts as well: the listed groups need
// not hold it (a process started with its groups cleared lists none).
static bool InGroup(gid_t group)
{
    // Read on first use without a guarded static, which would make the
    // program load the C++ run-time library for that alone.
    static gid_t own = (gid_t)-1;
    if (own == (gid_t)-1)
        own = getegid();
    static gid_t groups[4096];
    static int count = -2;
    if (group == own)
        return true;
    if (count == -2)
        count = getgroups(sizeof groups / sizeof groups[0], groups);
    if (count < 0)
        return true; // more groups than fit: the change is tried, and may fail
    for (int i = 0; i < count; i++)
        if (groups[i] == group)
            return true;
    return false;
}

// Owner and group as `cp -p` keeps them: root keeps both, anyone else the
// group where the user belongs to it. Nothing is changed that the new file
// has already. A refusal does not fail the copy (a FUSE file system may
// refuse every change of owner, and a user's group or an owner may have no
// number there: EINVAL); any other error, such as EIO, does.
static bool KeepOwner(int target, const struct stat *from, const FolderFacts *folder)
{
    static uid_t user = (uid_t)-1;
    if (user == (uid_t)-1)
        user = geteuid();
    int changed = 0;
    if (user == 0) {
        if (from->st_uid != 0 || from->st_gid != folder->newFileGroup)
            changed = fchown(target, from->st_uid, from->st_gid);
    } else if (from->st_gid != folder->newFileGroup && InGroup(from->st_gid)) {
        changed = fchown(target, (uid_t)-1, from->st_gid);
    }
    if (changed == 0 || NotKept(errno) || errno == EINVAL)
        return true;
    SetLastErrorFromErrno(errno);
    return false;
}

// The source's access ACL, which also carries its permission bits, copied
// as the extended attribute that holds it. Returns 1 when it was copied,
// 0 when there is none to copy or the target cannot hold it, -1 on a fault.
// A source on a held folder's file system without ACLs is not asked.
static int KeepAcl(int source, int target, const struct stat *from)
{
    static char acl[XATTR_SIZE_MAX];
    const FolderFacts *sourceFolder = HeldFolderOnDevice(from->st_dev);
    if (sourceFolder && !sourceFolder->holdsAcls)
        return 0;
    // Asked first for its length only: given a buffer, the kernel makes and
    // clears one of that size even when there is nothing to copy.
    ssize_t length = fgetxattr(source, accessAcl, nullptr, 0);
    if (length < 0 && (errno == EOPNOTSUPP || errno == ENOSYS))
        return 0;
    if (length > 0)
        length = fgetxattr(source, accessAcl, acl, sizeof acl);
    if (length < 0 && errno == ENODATA)
        return 0;
    if (length >= 0 && fsetxattr(target, accessAcl, acl, length, 0) == 0)
        return 1;
    if (length >= 0 && NotKept(errno))
        return 0;
    SetLastErrorFromErrno(errno);
    return -1;
}

// Exactly the source's permission bits. The creation mask was applied
// when the copy was made, or, in a folder with a default ACL, an access
// ACL taken from it, which is removed first.
static bool KeepMode(int target, mode_t mode, const FolderFacts *folder)
{
    if (folder->hasDefaultAcl) {
        if (fremovexattr(target, accessAcl) != 0 && errno != ENODATA && !NotKept(errno)) {
            SetLastErrorFromErrno(errno);
            return false;
        }
    } else if ((mode & CreationMask()) == 0) {
        return true;
    }
    if (fchmod(target, mode) == 0 || NotKept(errno))
        return true;
    SetLastErrorFromErrno(errno);
    return false;
}

bool KeepAttributes(int source, int target, const struct stat *from, const FolderFacts *folder)
{
    // The owner first: a change of owner can clear permission bits.
    if (!KeepOwner(target, from, folder))
        return false;
    int acl = KeepAcl(source, target, from);
    if (acl < 0 || (acl == 0 && !KeepMode(target, from->st_mode & 0777, folder)))
        return false;
    const struct timespec times[2] = { from->st_atim, from->st_mtim };
    if (futimens(target, times) == 0 || NotKept(errno))
        return true;
    SetLastErrorFromErrno(errno);
    return false;
}
