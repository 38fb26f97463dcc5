// Windows: files that another program holds for a moment. Virus scanners,
// search indexers and backup agents open a new file right after it is
// closed, and for that moment a rename, a delete or an open without
// sharing fails. Only waiting mends that, so those failures are tried
// again after a short, growing delay, within a bound per file and per run.
#ifndef LUMENAR_WINDOWS_HELD_FILES_H
#define LUMENAR_WINDOWS_HELD_FILES_H

#include <windows.h>

// The longest a file waits in all, and the longest a run waits in all.
enum { FILE_WAIT_MILLISECONDS = 3000, RUN_WAIT_MILLISECONDS = 60000 };

// After a failure with error: when it is one that a brief holder gives
// (a sharing or lock violation, or access denied on a file this run has
// just written, when justWritten is set) and neither bound is reached,
// waits a moment, adds it to *waited (the file's total) and returns true:
// the caller tries again. Otherwise returns false with error as the last
// error.
bool WaitForBriefHolder(DWORD error, bool justWritten, DWORD *waited);

// Opens an existing file or folder (flags: CreateFileW's), trying again
// while a brief holder has it; waited is the file's total so far, or null
// for no waiting. By the system's CreateFileW, or by the file's exact name
// (exact_names.h; a file, never a folder).
enum OpenRoute { OPEN_BY_SYSTEM, OPEN_BY_EXACT_NAME };
HANDLE OpenWaitingForHolder(const WCHAR *path, DWORD access, DWORD share, DWORD flags, OpenRoute route,
                            bool justWritten, DWORD *waited);

#endif
