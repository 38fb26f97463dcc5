// Windows: the copies this run has put under their final names, by file
// identity (volume serial number and file index), so that no later kit
// file replaces one. The file system decides which names are the same
// (NTFS folds by its upcase table, Wine folds case): whatever name a
// target is reached by, its identity tells whether it is one of them.
#ifndef LUMENAR_WINDOWS_OWN_COPIES_H
#define LUMENAR_WINDOWS_OWN_COPIES_H

#include <windows.h>

// A run starts with none (BeginRun).
void ForgetOwnCopiesOfRun();
void NoteOwnCopy(const BY_HANDLE_FILE_INFORMATION &copy);
// True for a copy this run published, and for any file once the table
// could not grow: a target that cannot be told apart is not replaced.
bool IsOwnCopy(const BY_HANDLE_FILE_INFORMATION &file);

#endif
