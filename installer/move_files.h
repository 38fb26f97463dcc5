// Moving the kit folder's entries that match a pattern into one folder in
// it (INCLUDE, LIB), by copy then delete.
#ifndef LUMENAR_MOVE_FILES_H
#define LUMENAR_MOVE_FILES_H

enum { TARGET_PATH_CAPACITY = 512 };

extern char targetPath[TARGET_PATH_CAPACITY];
extern char *targetNameSlot;

void MoveMatchingFiles(const char *pattern, const char *folder);

// Puts the deletes of the moves so far on the disk, if there were any;
// false when that failed.
bool FlushDeletes();

#endif
