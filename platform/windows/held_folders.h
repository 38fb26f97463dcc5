// Windows: the folders the run holds open while it works in them.
#ifndef LUMENAR_WINDOWS_HELD_FOLDERS_H
#define LUMENAR_WINDOWS_HELD_FOLDERS_H

#include <windows.h>

// Folders held open for as long as they are worked in, by a handle that
// shares reading and writing but not deleting, so that no Windows program
// can rename, delete or replace them meanwhile: the kit folder from the
// run's start to its end, each job's target folder from the job's start
// (CopyBatchLimit) until the next job's or the run's end. A link at the
// folder's name is held itself, and so is the folder it leads to. A folder
// that cannot be held is worked in all the same.
enum FolderHold { HOLD_KIT_FOLDER, HOLD_JOB_FOLDER };
void HoldFolder(FolderHold hold, const char *folder);
void LetGoOfFolder(FolderHold hold);

#endif
