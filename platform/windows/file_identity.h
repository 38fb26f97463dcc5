// Windows: which file an entry is, and whether it changed: by volume serial
// number and file index, asked in the ways that cost least under Wine.
#ifndef LUMENAR_WINDOWS_FILE_IDENTITY_H
#define LUMENAR_WINDOWS_FILE_IDENTITY_H

#include <windows.h>

// Volume serial number and file index name one file, whatever path leads
// to it (a hard link, a link, a folder linked elsewhere).
bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b);
// The same file, with the same size and last-write time.
bool Unchanged(const BY_HANDLE_FILE_INFORMATION &before, const BY_HANDLE_FILE_INFORMATION &now);
// Whether a file held open since before is as it was.
bool StillAsBefore(HANDLE file, const BY_HANDLE_FILE_INFORMATION &before);
// Opens the entry under a name only to look at it: no sharing conflicts,
// and a link is looked at itself.
HANDLE OpenToLookAt(const WCHAR *name);
// What the entry at path (open as file) is, with its folder's volume
// serial number.
bool EntryInfo(HANDLE file, const WCHAR *path, BY_HANDLE_FILE_INFORMATION *info);

#endif
