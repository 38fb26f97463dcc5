// Windows: opening a file by its exact name. Wine looks up a name that is
// not there by reading the whole folder for one that differs only in case,
// so a name the layer made itself, or one the search has just handed out
// as it is on disk, is looked up without that search (no
// OBJ_CASE_INSENSITIVE). Windows folds case all the same unless
// case-sensitive names are switched on for the whole system.
#ifndef LUMENAR_WINDOWS_EXACT_NAMES_H
#define LUMENAR_WINDOWS_EXACT_NAMES_H

#include <windows.h>

enum ExactOpen { EXACT_OPEN_EXISTING, EXACT_CREATE_NEW };

// Like CreateFileW on a "\\?\" path, with CreateFileW's errors: a file
// (never a folder), synchronous, with the attributes for a new file and
// FILE_FLAG_OPEN_REPARSE_POINT's meaning when lookAtLink is set.
HANDLE OpenByExactName(const WCHAR *path, DWORD access, DWORD share, ExactOpen how, DWORD attributes,
                       bool lookAtLink);

#endif
