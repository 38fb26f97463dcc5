// A 64-bit hash of a name (FNV-1a), for names the layers make from other
// names: a copy's temporary from its target's name, a lock's from its
// folder's path.
#ifndef LUMENAR_NAME_HASH_H
#define LUMENAR_NAME_HASH_H

#include "identity_set.h"

// With foldCase, the letters a to z count as A to Z, for file systems that
// ignore their case.
unsigned long long NameHash(const char *name, bool foldCase);

// A name's 128-bit fingerprint, for sets of names kept without their
// bytes: the hash above and a second one over the bytes from the end with
// another start, so that two names that share one rarely share both.
Identity NameIdentity(const char *name);

#endif
