// Windows: a table of file identities that grows with the run (open
// addressing, doubled when half full), 12 bytes a copy.
#include "published_copies.h"

struct Identity {
    DWORD volume, indexHigh, indexLow;
};

static Identity *slots;
static DWORD slotCount, used;
static bool incomplete;

static bool IsEmpty(const Identity &slot)
{
    return slot.volume == 0 && slot.indexHigh == 0 && slot.indexLow == 0;
}

static bool Same(const Identity &a, const Identity &b)
{
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

static DWORD Hash(const Identity &key)
{
    unsigned long long mixed = ((unsigned long long)key.indexHigh << 32 | key.indexLow) ^
                               (unsigned long long)key.volume * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ull;
    return (DWORD)(mixed ^ mixed >> 32);
}

static Identity IdentityOf(const BY_HANDLE_FILE_INFORMATION &file)
{
    Identity key = { file.dwVolumeSerialNumber, file.nFileIndexHigh, file.nFileIndexLow };
    // The all-zero identity marks an empty slot; no file has it on a real
    // volume, and one that did would be counted as published.
    if (IsEmpty(key))
        key.volume = 1;
    return key;
}

static void Insert(Identity *table, DWORD count, const Identity &key)
{
    for (DWORD at = Hash(key) & (count - 1);; at = (at + 1) & (count - 1)) {
        if (IsEmpty(table[at])) {
            table[at] = key;
            return;
        }
        if (Same(table[at], key))
            return;
    }
}

void ForgetPublishedCopies()
{
    if (slots)
        HeapFree(GetProcessHeap(), 0, slots);
    slots = NULL;
    slotCount = used = 0;
    incomplete = false;
}

void RememberPublishedCopy(const BY_HANDLE_FILE_INFORMATION &copy)
{
    if (incomplete)
        return;
    if ((used + 1) * 2 > slotCount) {
        DWORD grown = slotCount ? slotCount * 2 : 1024;
        Identity *table = (Identity *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, grown * sizeof(Identity));
        if (table == NULL) {
            incomplete = true;
            return;
        }
        for (DWORD i = 0; i < slotCount; i++)
            if (!IsEmpty(slots[i]))
                Insert(table, grown, slots[i]);
        if (slots)
            HeapFree(GetProcessHeap(), 0, slots);
        slots = table;
        slotCount = grown;
    }
    Insert(slots, slotCount, IdentityOf(copy));
    used++;
}

bool IsPublishedCopy(const BY_HANDLE_FILE_INFORMATION &file)
{
    if (incomplete)
        return true;
    if (slotCount == 0)
        return false;
    Identity key = IdentityOf(file);
    for (DWORD at = Hash(key) & (slotCount - 1);; at = (at + 1) & (slotCount - 1)) {
        if (IsEmpty(slots[at]))
            return false;
        if (Same(slots[at], key))
            return true;
    }
}
