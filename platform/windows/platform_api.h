// The operating-system operations the installer core calls: on Windows they
// are the system's own, from KERNEL32 and USER32, except for the few below
// that the layer provides itself under the system's names.
#ifndef LUMENAR_PLATFORM_API_H
#define LUMENAR_PLATFORM_API_H

#include <windows.h>

// The path separator of this platform, as a text and as a character.
#define PATH_SEPARATOR "\\"
#define PATH_SEPARATOR_CHAR '\\'

// Names that come through the code page exactly. The core calls these by
// the system's names; the layer's own versions (names.cpp) ask the system in
// UTF-16 and convert without best fit, so a name is either the one on disk
// or marked with '?'. The current directory is refused when it does not
// convert exactly, or when it is the Windows or the system folder.
DWORD WINAPI LosslessGetCurrentDirectoryA(DWORD length, LPSTR buffer);
HANDLE WINAPI LosslessFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA record);
BOOL WINAPI LosslessFindNextFileA(HANDLE search, LPWIN32_FIND_DATAA record);
#define GetCurrentDirectoryA LosslessGetCurrentDirectoryA
#define FindFirstFileA LosslessFindFirstFileA
#define FindNextFileA LosslessFindNextFileA

// Characters that no Windows file name holds: a found name with one of them
// is not used as a name.
#define NAME_FORBIDDEN_CHARACTERS "\\/:*?\"<>|"

// Copying and deleting the kit's files. The system's CopyFileA writes
// straight into an existing target, so a failed copy leaves a cut-off file
// under the final name, and its DeleteFileA deletes whatever holds the
// name by then. The core's calls go to this layer's own versions instead
// (files.cpp), mapped by name as windows.h maps CopyFile onto CopyFileA.
BOOL LumenarCopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
BOOL LumenarDeleteFileA(LPCSTR name);
#define CopyFileA LumenarCopyFileA
#define DeleteFileA LumenarDeleteFileA
// Not a system operation but the platform layer's own: one installer at a
// time in a kit folder. The lock waits until no other run holds it; when it
// cannot be had at all, the run goes on without it.
void LockKitFolder(LPCSTR folder);
void UnlockKitFolder(void);

#endif
