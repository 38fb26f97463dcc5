// Linux: the targets written in this run, in fixed tables. Which names a
// file system takes for one differs (FAT and exFAT fold case, ext4's
// case-folding folders also fold Unicode forms), so a name is kept in a
// loose form: ASCII letters in one case, and every byte beyond ASCII alike.
// A name found in that form counts as written this run only when the file
// under it also has the recorded copy's size and modification time (to two
// seconds, as FAT keeps it); two different files that agree in all of that
// are not told apart, and the second stays behind, reported.
#include "written_targets.h"

#include <stdint.h>
#include <string.h>

// Two tables of the largest size; the one in use starts small, so that a
// small kit touches little memory, and is moved into the other at twice
// its size when it is three quarters full.
enum { MOST_SLOTS = 1 << 18, FIRST_SLOTS = 1 << 12 };

struct WrittenTarget {
    uint64_t key; // 0: a free slot
    uint32_t size;
    uint32_t modified; // seconds, the low 32 bits of both
};

static WrittenTarget tables[2][MOST_SLOTS];
static WrittenTarget *written = tables[0];
static unsigned slots = FIRST_SLOTS, used;

static uint64_t LooseKey(const char *name)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++) {
        unsigned char loose = *c >= 0x80 ? 0x80 : (*c >= 'A' && *c <= 'Z') ? *c + ('a' - 'A') : *c;
        hash = (hash ^ loose) * 1099511628211ull;
    }
    return hash ? hash : 1;
}

// The slot that holds key, or the free one where it belongs.
static WrittenTarget *SlotOf(WrittenTarget *table, unsigned count, uint64_t key)
{
    unsigned slot = (unsigned)key & (count - 1);
    while (table[slot].key != 0 && table[slot].key != key)
        slot = (slot + 1) & (count - 1);
    return &table[slot];
}

static void Grow()
{
    WrittenTarget *larger = written == tables[0] ? tables[1] : tables[0];
    memset(larger, 0, 2 * slots * sizeof *larger);
    for (unsigned slot = 0; slot < slots; slot++)
        if (written[slot].key != 0)
            *SlotOf(larger, 2 * slots, written[slot].key) = written[slot];
    written = larger;
    slots *= 2;
}

void RecordWrittenTarget(const char *newName, const struct stat *from)
{
    if (used >= slots / 4 * 3) {
        // A run of more files than the largest table holds keeps the first.
        if (slots == MOST_SLOTS)
            return;
        Grow();
    }
    uint64_t key = LooseKey(newName);
    WrittenTarget *slot = SlotOf(written, slots, key);
    used += slot->key == 0;
    *slot = { key, (uint32_t)from->st_size, (uint32_t)from->st_mtim.tv_sec };
}

bool WrittenThisRun(const char *newName, const struct stat *existing)
{
    const WrittenTarget *slot = SlotOf(written, slots, LooseKey(newName));
    if (slot->key == 0)
        return false;
    int32_t apart = (int32_t)((uint32_t)existing->st_mtim.tv_sec - slot->modified);
    return slot->size == (uint32_t)existing->st_size && apart >= -2 && apart <= 2;
}
