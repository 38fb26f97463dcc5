// Linux: making a copy's file in its target folder, and putting the
// finished copy under its final name, each in the one way the folder was
// found to allow.
#ifndef LUMENAR_LINUX_PUBLISH_COPY_H
#define LUMENAR_LINUX_PUBLISH_COPY_H

#include "platform_api.h"
#include "held_folders.h"

// Opens the copy's file with the given mode, in the folder's held
// descriptor (kept in copy->folder): unnamed where the folder allows it,
// else under a temporary name beside its target, kept in copy->temporary
// as a name in that folder (and among the names a signal removes). Returns
// the descriptor, or -1 with the last error set.
int OpenCopy(const FolderFacts *folder, PENDING_COPY *copy, mode_t mode);

// Puts the finished copy, closed unless it is unnamed, under its final
// name: a free name is taken; an existing file is replaced unless it is a
// directory, the source itself, or a copy this run made. The name holds
// its older file or the whole copy, never anything else, and no temporary
// is left. False with the last error set when it was not named.
bool PublishCopy(const FolderFacts *folder, PENDING_COPY *copy);

// Removes the copy's temporary name, if it has one.
void RemoveTemporary(PENDING_COPY *copy);

#endif
