// The copies this run has put under their final names, known by their
// file's identity alone: device and inode number on Linux, volume serial
// number and file index on Windows. A target that is one of them is never
// replaced by another kit file whose name the file system takes for the
// same (a case-folding folder, a Unicode form).
#ifndef LUMENAR_OWN_COPIES_H
#define LUMENAR_OWN_COPIES_H

#include "identity_set.h"

// A run starts with no copy of its own: the platforms call this as the run
// begins (BeginRun). An identity from an earlier run in the same
// process (a file since deleted whose number was given to another) is not
// one of this run's.
void ForgetOwnCopies();

void RememberOwnCopy(Identity file);

// True for a copy this run made, and for any file once the set could not
// grow: a target that cannot be told apart is not replaced.
bool MayBeOwnCopy(Identity file);

// The bytes the set has allocated.
size_t OwnCopiesBytes();

#endif
