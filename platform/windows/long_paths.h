// Windows: the layer's own file operations take "\\?\" paths, which have no
// MAX_PATH limit, so a kit deep in folders fails only at the program's own
// limit, never for the length of a temporary's name.
#ifndef LUMENAR_WINDOWS_LONG_PATHS_H
#define LUMENAR_WINDOWS_LONG_PATHS_H

#include <windows.h>

// Room for the longest path the layer builds: a kit folder of 498 bytes, a
// found name of 259 UTF-16 units, and the prefix.
enum { LONG_PATH_CAPACITY = 800 };

// Writes the absolute "\\?\" form of name (in the process's code page,
// relative to the current directory or absolute) into path. False, with
// the reason in GetLastError, when it cannot be converted or does not fit.
bool LongPathOf(const char *name, WCHAR *path, DWORD capacity);

// The length of the folder part of a long path, without the separator.
DWORD FolderLength(const WCHAR *path);

#endif
