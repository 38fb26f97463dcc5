// Windows: turning the system's UTF-16 names into the process's code page
// without loss, for the current directory and the directory search.
#ifndef LUMENAR_WINDOWS_NAMES_H
#define LUMENAR_WINDOWS_NAMES_H

#include <windows.h>

// Writes the terminated name in the code page into narrow (capacity bytes
// with the terminator). Returns true when every character came through as
// itself. Otherwise narrow holds the name for a report: '?' for each
// character the code page lacks, and a '?' at the end when the name is cut
// short to fit; Windows names never hold a '?', so it cannot be used as one.
bool NarrowName(const WCHAR *wide, UINT codePage, char *narrow, int capacity);

#endif
