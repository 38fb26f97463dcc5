// Windows: turning the system's UTF-16 names into the process's code page
// without loss, for the current directory (current_folder.cpp) and the
// directory search (find_files.cpp).
#ifndef LUMENAR_WINDOWS_NAMES_H
#define LUMENAR_WINDOWS_NAMES_H

#include <windows.h>

// Room for any name turned here: any current directory the core can take
// (498 bytes) and any name a search finds (MAX_PATH UTF-16 units), with
// some to spare.
enum { NAME_WIDE_CAPACITY = 1024, NAME_NARROW_CAPACITY = NAME_WIDE_CAPACITY * 3 };

// Writes the terminated name in the code page into narrow (capacity bytes
// with the terminator). Returns true when every character came through as
// itself. Otherwise narrow holds the name for a report: '?' for each
// character the code page lacks, and a '?' at the end when the name is cut
// short to fit; Windows names never hold a '?', so it cannot be used as one.
bool NarrowName(const WCHAR *wide, UINT codePage, char *narrow, int capacity);

#endif
