// Linux: the copy's own file in its target folder, unnamed or under a
// temporary name beside its target, and the temporaries that stay.
#ifndef LUMENAR_LINUX_TEMPORARIES_H
#define LUMENAR_LINUX_TEMPORARIES_H

#include "held_folders.h"
#include "platform_api.h"

// Opens the copy's file with the given mode, in the folder's held
// descriptor (kept in copy->folder): unnamed where the folder allows it,
// else under a temporary name beside its target, kept in copy->temporary
// as a name in that folder (and among the names a signal removes). Returns
// the descriptor, or -1 with the last error set.
int OpenCopy(const FolderFacts *folder, PENDING_COPY *copy, mode_t mode);

// Gives the copy its temporary name, made from its target's; false (with
// the last error set) when it does not fit.
bool MakeTemporaryName(PENDING_COPY *copy);

// Clears what a killed run left under the copy's temporary name, and notes
// the name, so that a signal now removes it.
void ClaimTemporary(PENDING_COPY *copy);

// The temporary is gone (renamed over the target, or removed): forget it.
void ForgetTemporary(PENDING_COPY *copy);

// Removes the copy's temporary, if it has one; one its folder will not let
// go is kept for the end of the run.
void RemoveTemporary(PENDING_COPY *copy);

// A run starts with no temporaries that stayed.
void ForgetRemainingTemporaries();

#endif
