// The operating-system operations the installer core calls: on Windows they
// are the system's own, from KERNEL32 and USER32.
#ifndef LUMENAR_PLATFORM_API_H
#define LUMENAR_PLATFORM_API_H

#include <windows.h>

// The path separator of this platform, as a text and as a character.
#define PATH_SEPARATOR "\\"
#define PATH_SEPARATOR_CHAR '\\'

// Not a system operation but the platform layer's own: one installer at a
// time in a kit folder. The lock waits until no other run holds it; when it
// cannot be had at all, the run goes on without it.
void LockKitFolder(LPCSTR folder);
void UnlockKitFolder(void);

#endif
