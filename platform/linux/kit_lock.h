// Linux: whether this run holds the kit folder's lock, for the copy's
// choice of temporary names.
#ifndef LUMENAR_LINUX_KIT_LOCK_H
#define LUMENAR_LINUX_KIT_LOCK_H

bool HoldsKitLock();

#endif
