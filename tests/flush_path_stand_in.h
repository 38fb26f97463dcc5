// The flush-path test's record of the layer's flushes, names and deletes,
// in the order they were made, and the failures it asks for.
#ifndef LUMENAR_TESTS_FLUSH_PATH_STAND_IN_H
#define LUMENAR_TESTS_FLUSH_PATH_STAND_IN_H

#include <windows.h>

#include <string>
#include <vector>

enum FlushEventKind { FLUSH_DATA, FLUSH_FULL, FLUSH_FOLDER, NAME, DELETE_SOURCE };

struct FlushEvent {
    FlushEventKind kind;
    std::string name;    // the file's or folder's own name (for NAME, the new one)
    unsigned long flags; // FLUSH_DATA: the flags it was given
    std::string from;    // NAME: the temporary's name
};

extern std::vector<FlushEvent> flushEvents;
// The data flush that fails (1 for the first), 0 for none.
extern int failDataFlushAt;

// While set, Wine's wine_get_unix_file_name answers no folder, as on
// Windows, where it is missing.
extern bool hideUnixNames;

// The last part of the path of an open file or folder.
std::string FileNameOf(HANDLE file);
// The system's FlushFileBuffers, not the test's recording one.
extern BOOL(WINAPI *systemFlushFileBuffers)(HANDLE);

#endif
