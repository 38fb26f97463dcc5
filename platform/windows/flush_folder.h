// Windows: what the layer knows of a folder's volume, for its flushes.
#ifndef LUMENAR_WINDOWS_FLUSH_FOLDER_H
#define LUMENAR_WINDOWS_FLUSH_FOLDER_H

#include <windows.h>

// Whether the folder (a "\\?\" path) lies on a local volume that Windows
// itself names NTFS or ReFS. Their log makes each change of a folder whole
// after a power cut, and keeps every file's size and clusters, so that
// one full flush of any file (which forces the log and the device's
// cache) makes durable each copy whose data was written out before it.
// False for FAT, FAT32, exFAT, a share, a name the layer does not know, a
// volume that does not answer, and any folder under Wine, which names file
// systems itself. Asked once a folder: for the kit folder once a run, for
// a target folder at its job's start.
bool OnLoggedVolume(const WCHAR *folder);

#endif
