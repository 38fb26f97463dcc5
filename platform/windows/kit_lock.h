// Windows: whether this run holds the kit folder's lock, for the layer's
// own use (only a locked run clears temporaries a killed run left).
#ifndef LUMENAR_WINDOWS_KIT_LOCK_H
#define LUMENAR_WINDOWS_KIT_LOCK_H

bool HoldsKitLock();

#endif
