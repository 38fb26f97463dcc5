// The program's one hash, FNV-1a of 64 bits: for the names the layers make
// from other names (a copy's temporary from its target's name), for sets of
// names, and as the record of deletes' checksum.
#ifndef LUMENAR_NAME_HASH_H
#define LUMENAR_NAME_HASH_H

#include <stddef.h>

#include "identity_set.h"

// The hash of no bytes, and the hash of the bytes so far with one more.
static const unsigned long long FNV_START = 14695981039346656037ull;
inline unsigned long long FnvByte(unsigned long long hash, unsigned char byte)
{
    return (hash ^ byte) * 1099511628211ull;
}

// The hash of length bytes.
unsigned long long Fnv1a(const void *bytes, size_t length);

// With foldCase, the letters a to z count as A to Z, for file systems that
// ignore their case.
unsigned long long NameHash(const char *name, bool foldCase);

// A name's 128-bit fingerprint, for sets of names kept without their
// bytes: the hash above and a second one over the bytes from the end with
// another start, so that two names that share one rarely share both.
Identity NameIdentity(const char *name);

#endif
