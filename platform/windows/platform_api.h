// The operating-system operations the installer core calls: on Windows they
// are the system's own, from KERNEL32 and USER32.
#ifndef LUMENAR_PLATFORM_API_H
#define LUMENAR_PLATFORM_API_H

#include <windows.h>

// The path separator of this platform, as a text and as a character.
#define PATH_SEPARATOR "\\"
#define PATH_SEPARATOR_CHAR '\\'

// Copying and deleting the kit's files. The system's CopyFileA writes
// straight into an existing target, so a failed copy leaves a cut-off file
// under the final name, and its DeleteFileA deletes whatever holds the
// name by then. The core's calls go to this layer's own versions instead
// (files.cpp), mapped by name as windows.h maps CopyFile onto CopyFileA.
BOOL LumenarCopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
BOOL LumenarDeleteFileA(LPCSTR name);
#define CopyFileA LumenarCopyFileA
#define DeleteFileA LumenarDeleteFileA

#endif
