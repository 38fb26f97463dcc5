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

// Whether file, a handle of the entry at path (a "\\?\" path), names that
// entry itself, so that a delete through it removes that entry and nothing
// else: the name the system gives for the handle ends in path's last name,
// in a folder that is path's own folder. On Windows a link opened as itself
// names itself; under Wine 8 a Linux link shows as the file it leads to,
// its handle names that file, and a delete of it removes that file.
bool NamesEntryItself(HANDLE file, const WCHAR *path);
// The same of the entry at path, opened as itself; true where nothing is
// there (the delete then says why).
bool NameIsItself(const WCHAR *path);

#endif
