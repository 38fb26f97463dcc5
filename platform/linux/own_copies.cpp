// Linux: the copies published in this run, told apart from older files by
// what the file system says, never by a model of the names it folds, and
// without writing anything to a file to learn it.
//
// Most file systems keep a file's device and inode number for its life, so
// a copy is known by those alone (common/own_copies.h): a change of its
// metadata by another program (chmod, an extended attribute, a hard link)
// leaves it this run's.
//
// FUSE file systems without use_ino (fusefat, exfat-fuse) number a file by
// the name it was looked up by, and anew once the kernel forgot it; Linux's
// own FAT and exFAT number a file anew each time it is read in, and SMB and
// VirtualBox folders may too. There the run keeps the names it gave, and
// the size and time of each copy. A target found under a name is:
//  - this run's, when the run gave that very name;
//  - an older file, when no copy of the run has its size and time, or none
//    was named in its folder;
//  - else an older file only when its name is exactly an entry of the
//    folder's listing: a name that reached a file through the file
//    system's folding (Twin.h found under TWIN.H) is not an entry, and
//    counts as possibly this run's.
// The listing is read once and again when the run has named as many
// copies in the folder as it held, so that it costs the same per file
// whatever the kit's times. Names the run gives after the listing was read
// are not in it, so they can only make a target count as this run's; and
// the listing is trusted only when every name the run gave in the folder
// before it was read is exactly one of its entries (a file system that
// stores a name in another form is not trusted).
//
// Where memory runs out, every file found counts as possibly a copy of this
// run: it is not replaced, and the kit file stays.
#include "own_copies.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "../../common/identity_set.h"
#include "../../common/name_hash.h"
#include "../../common/own_copies.h"
#include "file_identity.h"
#include "held_folders.h"

// On file systems that number files anew: the names this run gave (whole
// paths), the sizes and times of its copies, and how many names it gave in
// each folder. A run names copies into a few folders; past the table's end
// every target there counts as possibly this run's.
static IdentitySet givenNames, copyTimes;
static struct {
    Identity folder;
    size_t given;
} folders[16];
static unsigned folderCount;
static bool foldersIncomplete;

// The listing of one folder: its entries' paths, how many names the run
// had given there when it was read, and whether it is trusted.
static IdentitySet listing;
static Identity listedFolder;
static bool listed, listingTrusted;
static size_t listedGiven, listedEntries;

void ForgetOwnCopiesOfRun()
{
    ForgetOwnCopies();
    EmptyIdentitySet(&givenNames);
    EmptyIdentitySet(&copyTimes);
    EmptyIdentitySet(&listing);
    folderCount = 0;
    foldersIncomplete = false;
    listed = listingTrusted = false;
}

static Identity TimeIdentity(uint64_t device, int64_t size, int64_t modifiedSeconds)
{
    return Identity{ device, (uint64_t)size * 0x9E3779B97F4A7C15ull ^ (uint64_t)modifiedSeconds };
}

// The hash of a path's folder part (its copy in folder); a folder too long
// to open has no listing, and its targets are refused.
static Identity FolderPathHash(const char *name, char *folder, size_t capacity)
{
    const char *path;
    size_t length = FolderPart(name, &path);
    if (length >= capacity)
        length = 0;
    memcpy(folder, path, length);
    folder[length] = '\0';
    return NameIdentity(folder);
}

static bool SameIdentity(Identity a, Identity b)
{
    return a.high == b.high && a.low == b.low;
}

// The count of names given in the folder; null when the table is full.
static size_t *GivenIn(Identity folder, bool add)
{
    for (unsigned i = 0; i < folderCount; i++)
        if (SameIdentity(folders[i].folder, folder))
            return &folders[i].given;
    if (!add)
        return nullptr;
    if (folderCount == sizeof folders / sizeof folders[0]) {
        foldersIncomplete = true;
        return nullptr;
    }
    folders[folderCount] = { folder, 0 };
    return &folders[folderCount++].given;
}

// The status the file system holds now, not one the kernel kept from an
// earlier look (FUSE keeps one for a while).
static bool FreshStatus(const char *name, struct statx *status)
{
    HeldPath at = ThroughHeld(name);
    return statx(at.folder, at.rest, AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, status) == 0;
}

void NoteOwnCopy(const char *name, const struct stat *published)
{
    uint64_t device = (uint64_t)published->st_dev;
    if (KeepsIdentities(device, name)) {
        RememberOwnCopy(Identity{ device, (uint64_t)published->st_ino });
        return;
    }
    // With the size and time that the file system holds, which later looks
    // at a name it takes for this one will find.
    int64_t size = (int64_t)published->st_size, modified = (int64_t)published->st_mtim.tv_sec;
    struct statx now;
    if (FreshStatus(name, &now)) {
        size = (int64_t)now.stx_size;
        modified = (int64_t)now.stx_mtime.tv_sec;
    }
    AddIdentity(&copyTimes, TimeIdentity(device, size, modified));
    AddIdentity(&givenNames, NameIdentity(name));
    char folder[PATH_MAX];
    size_t *given = GivenIn(FolderPathHash(name, folder, sizeof folder), true);
    if (given)
        ++*given;
}

// Reads the folder's entries into the listing, and trusts it when every
// name given there so far is one of them exactly.
static void ReadListing(const char *folder, Identity folderIdentity, size_t given)
{
    EmptyIdentitySet(&listing);
    listed = true;
    listedFolder = folderIdentity;
    listedGiven = given;
    listedEntries = 0;
    listingTrusted = false;
    // Read through a descriptor of its own, so that the held folder's own
    // descriptor keeps no position of a listing.
    HeldPath at = ThroughHeld(folder);
    int descriptor = openat(at.folder, at.rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
    if (!entries) {
        if (descriptor >= 0)
            close(descriptor);
        return;
    }
    char path[PATH_MAX];
    size_t folderLength = strlen(folder), givenFound = 0;
    bool whole = true;
    errno = 0;
    for (struct dirent *entry; (entry = readdir(entries)) != nullptr; errno = 0) {
        size_t length = strlen(entry->d_name);
        if (folderLength + 1 + length >= sizeof path) {
            whole = false;
            continue;
        }
        memcpy(path, folder, folderLength);
        path[folderLength] = '/';
        memcpy(path + folderLength + 1, entry->d_name, length + 1);
        Identity name = NameIdentity(path);
        AddIdentity(&listing, name);
        listedEntries++;
        givenFound += HoldsIdentity(&givenNames, name);
    }
    whole = whole && errno == 0;
    closedir(entries);
    listingTrusted = whole && !listing.incomplete && givenFound == given;
}

// Whether the name is exactly an entry of its folder, as a trusted listing
// shows it; false when that cannot be told.
static bool IsExactEntry(const char *name, size_t given, const char *folder, Identity folderIdentity)
{
    if (!listed || !SameIdentity(listedFolder, folderIdentity) || given - listedGiven >= listedEntries ||
        given < listedGiven)
        ReadListing(folder, folderIdentity, given);
    return listingTrusted && HoldsIdentity(&listing, NameIdentity(name));
}

bool IsOwnCopy(const char *name, const struct stat *existing)
{
    uint64_t device = (uint64_t)existing->st_dev;
    if (KeepsIdentities(device, name))
        return MayBeOwnCopy(Identity{ device, (uint64_t)existing->st_ino });
    if (givenNames.incomplete || copyTimes.incomplete || foldersIncomplete)
        return true;
    if (HoldsIdentity(&givenNames, NameIdentity(name)))
        return true;
    char folder[PATH_MAX];
    Identity folderIdentity = FolderPathHash(name, folder, sizeof folder);
    size_t *given = GivenIn(folderIdentity, false);
    if (!given || *given == 0)
        return false;
    struct statx now;
    if (!FreshStatus(name, &now))
        return errno != ENOENT;
    if (!HoldsIdentity(&copyTimes, TimeIdentity(device, (int64_t)now.stx_size, (int64_t)now.stx_mtime.tv_sec)))
        return false;
    return !IsExactEntry(name, *given, folder, folderIdentity);
}
