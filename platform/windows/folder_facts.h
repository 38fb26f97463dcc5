// Windows: what the layer learns of each folder it copies into or from,
// once a folder: its volume's serial number, Wine's Linux name for it,
// whether its flush can open it, and whether this run has cleared the
// temporaries a killed run left there.
#ifndef LUMENAR_WINDOWS_FOLDER_FACTS_H
#define LUMENAR_WINDOWS_FOLDER_FACTS_H

#include <windows.h>

// The serial number of the volume of path's folder (path is a "\\?\" path
// of an entry): every entry of a folder is on its volume. Under Wine each
// ask is a request to its mount manager, hence once a folder.
bool FolderSerialOf(const WCHAR *path, DWORD *serial);

// Under Wine, the "\??\unix\..." name of path's folder, when its Linux path
// is plain ASCII without a backslash (so its text is the same in any code
// page); false elsewhere, and on Windows.
bool UnixFolderOf(const WCHAR *path, WCHAR *unixFolder, DWORD capacity);

// Whether the folder of target (a "\\?\" path of an entry) can be opened
// as its flush opens it; false, with ERROR_ACCESS_DENIED, when access is
// refused. Under Wine a folder the user may write in but not read (mode
// 0333) cannot be, so the names given there could never be made durable.
// Asked once a folder.
bool FolderOpensForFlush(const WCHAR *target);

// The path of target's folder the first time it is asked for in a run,
// when its leftover temporaries are to be cleared (temporaries.cpp); null
// after that.
const WCHAR *FolderToClearOfLeftovers(const WCHAR *target);

#endif
