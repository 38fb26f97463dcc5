// Linux: the copies published in this run, told apart from older files by
// what the file system says, not by a model of the names it folds.
//
// Most file systems keep a file's device and inode number for its life, so
// a copy is remembered by those. FUSE file systems without use_ino (fusefat,
// exfat-fuse) number a file by the name it was looked up by, and number it
// anew once the kernel forgot it; Linux's own FAT and exFAT number a file
// anew each time it is read in, and SMB and VirtualBox folders may too. On
// those a copy is remembered by its name, size and modification time, and
// a file found under a name is taken for one of those copies when a change
// of the copy's modification time shows through that name.
//
// Both records grow as the run goes on (32 bytes a copy by identity, 32
// and its name by name). Where memory runs out, every file found counts as
// possibly a copy of this run: it is not replaced, and the kit file stays.
#include "own_copies.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>

// The change time tells a copy from a later file that took its inode
// number after it was deleted (by another program).
struct Identity {
    uint64_t device, inode; // both 0: a free slot
    int64_t changedSeconds, changedNanoseconds;
};

struct NamedCopy {
    uint64_t device;
    int64_t size, modified; // modified: whole seconds
    size_t name;            // offset in names plus one; 0: a free slot
};

static Identity *identities;
static size_t identitySlots, identitiesUsed;
static NamedCopy *namedCopies;
static size_t namedSlots, namedUsed;
static char *names;
static size_t namesUsed, namesCapacity;
static bool recordIncomplete;

static uint64_t Mix(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return value;
}

static uint64_t IdentityHash(uint64_t device, uint64_t inode)
{
    return Mix(inode ^ Mix(device));
}

static uint64_t NamedHash(uint64_t device, int64_t size, int64_t modified)
{
    return Mix((uint64_t)size ^ Mix((uint64_t)modified ^ Mix(device)));
}

// Makes room for one more entry in a table that is grown to twice its size
// when it is three quarters full. False when memory ran out.
static bool GrowIdentities()
{
    if (identitySlots != 0 && identitiesUsed + 1 <= identitySlots / 4 * 3)
        return true;
    size_t slots = identitySlots ? identitySlots * 2 : 1024;
    Identity *larger = (Identity *)calloc(slots, sizeof *larger);
    if (!larger)
        return false;
    for (size_t i = 0; i < identitySlots; i++) {
        const Identity &entry = identities[i];
        if (entry.device == 0 && entry.inode == 0)
            continue;
        size_t slot = IdentityHash(entry.device, entry.inode) & (slots - 1);
        while (larger[slot].device != 0 || larger[slot].inode != 0)
            slot = (slot + 1) & (slots - 1);
        larger[slot] = entry;
    }
    free(identities);
    identities = larger;
    identitySlots = slots;
    return true;
}

static bool GrowNamedCopies()
{
    if (namedSlots != 0 && namedUsed + 1 <= namedSlots / 4 * 3)
        return true;
    size_t slots = namedSlots ? namedSlots * 2 : 256;
    NamedCopy *larger = (NamedCopy *)calloc(slots, sizeof *larger);
    if (!larger)
        return false;
    for (size_t i = 0; i < namedSlots; i++) {
        const NamedCopy &entry = namedCopies[i];
        if (entry.name == 0)
            continue;
        size_t slot = NamedHash(entry.device, entry.size, entry.modified) & (slots - 1);
        while (larger[slot].name != 0)
            slot = (slot + 1) & (slots - 1);
        larger[slot] = entry;
    }
    free(namedCopies);
    namedCopies = larger;
    namedSlots = slots;
    return true;
}

// Keeps a copy of name in names; its offset plus one, or 0 when memory ran
// out.
static size_t KeepName(const char *name)
{
    size_t length = strlen(name) + 1;
    if (namesUsed + length > namesCapacity) {
        size_t capacity = namesCapacity ? namesCapacity : 16384;
        while (namesUsed + length > capacity)
            capacity *= 2;
        char *larger = (char *)realloc(names, capacity);
        if (!larger)
            return 0;
        names = larger;
        namesCapacity = capacity;
    }
    memcpy(names + namesUsed, name, length);
    namesUsed += length;
    return namesUsed - length + 1;
}

// File systems whose inode numbers may change while a file lives.
static bool NumbersFilesAnew(long type)
{
    static const long types[] = {
        0x65735546,       // FUSE
        0x4d44,           // FAT (vfat, msdos)
        0x2011bab0,       // exFAT
        (long)0xff534d42, // SMB (cifs)
        (long)0xfe534d42, // SMB2
        0x786f4256,       // VirtualBox shared folders
    };
    for (long known : types)
        if ((unsigned long)type == (unsigned long)known)
            return true;
    return false;
}

// An unknown answer counts as no.
bool KeepsIdentities(dev_t device, const char *name)
{
    static struct {
        uint64_t device;
        bool keeps;
    } known[16];
    static unsigned knownCount;
    for (unsigned i = 0; i < knownCount; i++)
        if (known[i].device == device)
            return known[i].keeps;
    struct statfs fileSystem;
    bool keeps = statfs(name, &fileSystem) == 0 && !NumbersFilesAnew((long)fileSystem.f_type);
    if (knownCount < sizeof known / sizeof known[0])
        known[knownCount++] = { device, keeps };
    return keeps;
}

// The status the file system holds now, not one the kernel kept from an
// earlier look (FUSE keeps one for a while).
static bool FreshStatus(const char *name, struct statx *status)
{
    return statx(AT_FDCWD, name, AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, status) == 0;
}

void RecordOwnCopy(const char *name, const struct stat *published)
{
    if (recordIncomplete)
        return;
    uint64_t device = (uint64_t)published->st_dev;
    if (KeepsIdentities(device, name)) {
        if (!GrowIdentities()) {
            recordIncomplete = true;
            return;
        }
        uint64_t inode = (uint64_t)published->st_ino;
        size_t slot = IdentityHash(device, inode) & (identitySlots - 1);
        while ((identities[slot].device != 0 || identities[slot].inode != 0) &&
               !(identities[slot].device == device && identities[slot].inode == inode))
            slot = (slot + 1) & (identitySlots - 1);
        identitiesUsed += identities[slot].device == 0 && identities[slot].inode == 0;
        identities[slot] = { device, inode, (int64_t)published->st_ctim.tv_sec, (int64_t)published->st_ctim.tv_nsec };
        return;
    }
    // By name: with the size and time that the file system holds, which
    // later looks at a name it takes for this one will find.
    int64_t size = (int64_t)published->st_size, modified = (int64_t)published->st_mtim.tv_sec;
    struct statx now;
    if (FreshStatus(name, &now)) {
        size = (int64_t)now.stx_size;
        modified = (int64_t)now.stx_mtime.tv_sec;
    }
    size_t kept = GrowNamedCopies() ? KeepName(name) : 0;
    if (kept == 0) {
        recordIncomplete = true;
        return;
    }
    size_t slot = NamedHash(device, size, modified) & (namedSlots - 1);
    while (namedCopies[slot].name != 0)
        slot = (slot + 1) & (namedSlots - 1);
    namedCopies[slot] = { device, size, modified, kept };
    namedUsed++;
}

static bool SameTime(const struct statx_timestamp &a, const struct statx_timestamp &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether copy (a name this run published) and name lead to one file: the
// copy's modification time is moved by four seconds (FAT keeps two-second
// steps), name is looked at, and the copy's times are put back. before is
// name's status from just before. True also when it cannot be told: the
// copy cannot be looked at or its time did not change.
static bool LeadToOneFile(const char *copy, const char *name, const struct statx &before)
{
    struct statx original;
    if (!FreshStatus(copy, &original))
        return errno != ENOENT;
    if (original.stx_dev_major != before.stx_dev_major || original.stx_dev_minor != before.stx_dev_minor)
        return false;
    const struct timespec originalTimes[2] = {
        { (time_t)original.stx_atime.tv_sec, (long)original.stx_atime.tv_nsec },
        { (time_t)original.stx_mtime.tv_sec, (long)original.stx_mtime.tv_nsec } };
    struct timespec moved[2] = { originalTimes[0], originalTimes[1] };
    moved[1].tv_sec += 4;
    if (utimensat(AT_FDCWD, copy, moved, 0) != 0)
        return true;
    struct statx changed, seen;
    bool one = true;
    if (FreshStatus(copy, &changed) && !SameTime(changed.stx_mtime, original.stx_mtime) &&
        FreshStatus(name, &seen))
        one = SameTime(seen.stx_mtime, changed.stx_mtime) && !SameTime(seen.stx_mtime, before.stx_mtime);
    utimensat(AT_FDCWD, copy, originalTimes, 0);
    return one;
}

bool IsOwnCopy(const char *name, const struct stat *existing)
{
    if (recordIncomplete)
        return true;
    uint64_t device = (uint64_t)existing->st_dev;
    if (identitySlots != 0) {
        uint64_t inode = (uint64_t)existing->st_ino;
        size_t slot = IdentityHash(device, inode) & (identitySlots - 1);
        for (; identities[slot].device != 0 || identities[slot].inode != 0; slot = (slot + 1) & (identitySlots - 1))
            if (identities[slot].device == device && identities[slot].inode == inode &&
                identities[slot].changedSeconds == (int64_t)existing->st_ctim.tv_sec &&
                identities[slot].changedNanoseconds == (int64_t)existing->st_ctim.tv_nsec)
                return true;
    }
    if (namedUsed == 0)
        return false;
    struct statx now;
    if (!FreshStatus(name, &now))
        return errno != ENOENT;
    int64_t size = (int64_t)now.stx_size, modified = (int64_t)now.stx_mtime.tv_sec;
    size_t slot = NamedHash(device, size, modified) & (namedSlots - 1);
    for (; namedCopies[slot].name != 0; slot = (slot + 1) & (namedSlots - 1)) {
        const NamedCopy &copy = namedCopies[slot];
        if (copy.device == device && copy.size == size && copy.modified == modified &&
            LeadToOneFile(names + copy.name - 1, name, now))
            return true;
    }
    return false;
}
