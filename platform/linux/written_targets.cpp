// Linux: a fixed table of the targets written in this run. Which names a
// file system takes for one differs (FAT and exFAT fold case, ext4's
// case-folding folders also fold Unicode forms), so a name is kept in a
// loose form: ASCII letters in one case, and every byte beyond ASCII alike.
// A name found in that form counts as written this run only when the file
// under it also has the recorded copy's size and modification time (to two
// seconds, as FAT keeps it); two different files that agree in all of that
// are not told apart, and the second stays behind, reported.
#include "written_targets.h"

#include <stdint.h>

enum { SLOTS = 1 << 18, MOST_USED = SLOTS / 4 * 3 };

struct WrittenTarget {
    uint64_t key; // 0: a free slot
    uint32_t size;
    uint32_t modified; // seconds, the low 32 bits of both
};

static WrittenTarget written[SLOTS];
static unsigned used;

static uint64_t LooseKey(const char *name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++) {
        unsigned char loose = *c >= 0x80 ? 0x80 : (*c >= 'A' && *c <= 'Z') ? *c + ('a' - 'A') : *c;
        hash = (hash ^ loose) * 1099511628211ull;
    }
    return hash ? hash : 1;
}

void RecordWrittenTarget(const char *newName, const struct stat *from)
{
    // A run of more files than the table holds keeps the first ones.
    if (used >= MOST_USED)
        return;
    uint64_t key = LooseKey(newName);
    unsigned slot = (unsigned)key & (SLOTS - 1);
    while (written[slot].key != 0 && written[slot].key != key)
        slot = (slot + 1) & (SLOTS - 1);
    used += written[slot].key == 0;
    written[slot] = { key, (uint32_t)from->st_size, (uint32_t)from->st_mtim.tv_sec };
}

bool WrittenThisRun(const char *newName, const struct stat *existing)
{
    uint64_t key = LooseKey(newName);
    for (unsigned slot = (unsigned)key & (SLOTS - 1); written[slot].key != 0; slot = (slot + 1) & (SLOTS - 1)) {
        if (written[slot].key != key)
            continue;
        int32_t apart = (int32_t)((uint32_t)existing->st_mtim.tv_sec - written[slot].modified);
        return written[slot].size == (uint32_t)existing->st_size && apart >= -2 && apart <= 2;
    }
    return false;
}
