// Linux: the one temporary name that holds a copy being published, removed
// when SIGINT, SIGTERM or SIGHUP ends the process. After SIGKILL the next
// copy to the same target clears it.
#ifndef LUMENAR_LINUX_PENDING_TEMPORARY_H
#define LUMENAR_LINUX_PENDING_TEMPORARY_H

// Marks name as the temporary to remove if the process is ended now; set
// it before the name is made. The first call sets up the signal handlers.
void SetPendingTemporary(const char *name);

// The temporary has been renamed or removed.
void ClearPendingTemporary();

// Removes the temporary, which is then no longer pending.
void RemovePendingTemporary();

#endif
