#include "identity_set.h"

#include <stdlib.h>

// The 64-bit finaliser of MurmurHash3: every bit of the input moves about
// half the bits of the output, so that identities that differ in a few
// low bits (inode numbers given one after another) spread over the table.
static unsigned long long Mix(unsigned long long value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ull;
    value ^= value >> 33;
    return value;
}

static size_t SlotOf(Identity identity, size_t slotCount)
{
    return (size_t)(Mix(identity.low ^ Mix(identity.high)) & (slotCount - 1));
}

static bool IsFree(const Identity &slot)
{
    return slot.high == 0 && slot.low == 0;
}

static bool Same(const Identity &a, const Identity &b)
{
    return a.high == b.high && a.low == b.low;
}

// Where identity is, or the free slot where it would go.
static size_t Find(const Identity *slots, size_t slotCount, Identity identity)
{
    size_t at = SlotOf(identity, slotCount);
    while (!IsFree(slots[at]) && !Same(slots[at], identity))
        at = (at + 1) & (slotCount - 1);
    return at;
}

void EmptyIdentitySet(IdentitySet *set)
{
    free(set->slots);
    set->slots = NULL;
    set->slotCount = set->used = 0;
    set->incomplete = false;
    set->holdsZero = false;
}

// Makes room for one more identity. False when memory ran out. The table
// doubles once seven eighths of it are taken: an identity is added once
// per copy and looked for only where a name is taken already, so the
// longer probes cost little, while the old and the new table, both held
// as it doubles, are the largest memory a run of a large kit takes.
static bool Grow(IdentitySet *set)
{
    if (set->slotCount != 0 && set->used + 1 <= set->slotCount / 8 * 7)
        return true;
    size_t slotCount = set->slotCount ? set->slotCount * 2 : 1024;
    if (slotCount < set->slotCount || slotCount > (size_t)-1 / sizeof(Identity))
        return false;
    Identity *slots = (Identity *)calloc(slotCount, sizeof *slots);
    if (!slots)
        return false;
    for (size_t i = 0; i < set->slotCount; i++)
        if (!IsFree(set->slots[i]))
            slots[Find(slots, slotCount, set->slots[i])] = set->slots[i];
    free(set->slots);
    set->slots = slots;
    set->slotCount = slotCount;
    return true;
}

void AddIdentity(IdentitySet *set, Identity identity)
{
    if (IsFree(identity)) {
        set->holdsZero = true;
        return;
    }
    if (set->slotCount != 0 && !IsFree(set->slots[Find(set->slots, set->slotCount, identity)]))
        return;
    if (!Grow(set)) {
        set->incomplete = true;
        return;
    }
    set->slots[Find(set->slots, set->slotCount, identity)] = identity;
    set->used++;
}

bool HoldsIdentity(const IdentitySet *set, Identity identity)
{
    if (IsFree(identity))
        return set->holdsZero;
    return set->slotCount != 0 && !IsFree(set->slots[Find(set->slots, set->slotCount, identity)]);
}

bool MayHoldIdentity(const IdentitySet *set, Identity identity)
{
    return set->incomplete || HoldsIdentity(set, identity);
}

size_t IdentitySetBytes(const IdentitySet *set)
{
    return set->slotCount * sizeof(Identity);
}
