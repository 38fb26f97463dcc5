// Linux: the temporaries of a batch's copies, removed when the process is
// asked to end (SIGINT, SIGTERM, SIGHUP) so that none is left behind.
#ifndef LUMENAR_LINUX_PENDING_TEMPORARY_H
#define LUMENAR_LINUX_PENDING_TEMPORARY_H

// Notes a temporary that exists from now on; returns its slot, or -1 when
// every slot is taken (the name is then only not removed by a signal).
int AddPendingTemporary(const char *name);
// The temporary is no longer there (renamed or removed): forget it.
void ForgetPendingTemporary(int slot);

#endif
