// Windows: what the layer learns of each folder it copies into or from,
// once a folder: its volume's serial number, Wine's Linux name for it, and
// whether this run has cleared the temporaries a killed run left there.
#ifndef LUMENAR_WINDOWS_TARGET_FOLDERS_H
#define LUMENAR_WINDOWS_TARGET_FOLDERS_H

#include <windows.h>

// The serial number of the volume of path's folder (path is a "\\?\" path
// of an entry): every entry of a folder is on its volume. Under Wine each
// ask is a request to its mount manager, hence once a folder.
bool FolderSerialOf(const WCHAR *path, DWORD *serial);

// Under Wine, the "\??\unix\..." name of path's folder, when its Linux path
// is plain ASCII without a backslash (so its text is the same in any code
// page); false elsewhere, and on Windows.
bool UnixFolderOf(const WCHAR *path, WCHAR *unixFolder, DWORD capacity);

// Before the first temporary in target's folder: a locked run removes the
// temporaries a killed run left there (temporaries.cpp).
void ClearLeftoversOnce(const WCHAR *target);

#endif
