// Linux: the temporaries of a batch's copies, removed when the process is
// asked to end (SIGINT, SIGTERM, SIGHUP) so that none is left behind.
#ifndef LUMENAR_LINUX_PENDING_TEMPORARY_H
#define LUMENAR_LINUX_PENDING_TEMPORARY_H

#include "folder_facts.h"

// Notes a temporary that exists from now on, name in the folder open as
// folder (the target folder's held descriptor, which the handler removes
// it through); returns its slot, or -1 when every slot is taken (the name
// is then only not removed by a signal).
int AddPendingTemporary(int folder, const char *name);
// The temporary is no longer there (renamed or removed): forget it.
void ForgetPendingTemporary(int slot);

// The file a run writes for itself in the kit folder (the record of a
// batch's deletes), at path, reached as name in folder (ThroughHeld): on
// such a signal its folder is flushed first by flush's names, so that the
// deletes done so far are on the disk, and then it is removed, both
// through folder's descriptor; where folder is AT_FDCWD, through the part
// of path before its last '/'. Only one at a time.
void AddPendingOwnFile(int folder, const char *name, const char *path, const FlushMethods *flush);
// The file was removed: forget it.
void ForgetPendingOwnFile();

#endif
