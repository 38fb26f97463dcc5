// Linux: the targets this run has written, so that a folder whose file
// system treats two names as one (FAT, exFAT, a case-folding ext4 folder)
// never gets one kit file's copy replaced by another's.
#ifndef LUMENAR_LINUX_WRITTEN_TARGETS_H
#define LUMENAR_LINUX_WRITTEN_TARGETS_H

#include <sys/stat.h>

// Notes that newName now holds a copy of the file described by from.
void RecordWrittenTarget(const char *newName, const struct stat *from);

// True when existing, found under newName, is a copy this run wrote under
// another name that the file system takes for newName.
bool WrittenThisRun(const char *newName, const struct stat *existing);

#endif
