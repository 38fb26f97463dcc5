// A set of 128-bit identities (two 64-bit halves) that grows with the run:
// open addressing, doubled when seven eighths full. It holds this run's
// copies by their file identity, and on file systems that number files
// anew the names this run gave and the names a folder holds.
#ifndef LUMENAR_IDENTITY_SET_H
#define LUMENAR_IDENTITY_SET_H

#include <stddef.h>

struct Identity {
    unsigned long long high, low;
};

struct IdentitySet {
    Identity *slots;
    size_t slotCount, used;
    // An identity could not be added (memory ran out): what the set holds
    // is no longer all there is. Users treat every question as "maybe".
    bool incomplete;
    // Whether the all-zero identity, which marks a free slot, was added.
    bool holdsZero;
};

// Frees what the set holds; it is empty and whole again.
void EmptyIdentitySet(IdentitySet *set);

// Adds the identity; when the set cannot grow it is marked incomplete.
void AddIdentity(IdentitySet *set, Identity identity);

// Whether the identity was added (exactly, whatever incomplete says).
bool HoldsIdentity(const IdentitySet *set, Identity identity);

// Whether the identity was added, or the set could not grow and so cannot
// rule it out.
bool MayHoldIdentity(const IdentitySet *set, Identity identity);

// The bytes the set has allocated.
size_t IdentitySetBytes(const IdentitySet *set);

#endif
