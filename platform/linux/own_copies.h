// Linux: the copies this run has published, so that a folder whose file
// system takes two names for one (FAT, exFAT, a case-folding ext4 folder,
// Unicode forms) never gets one kit file's copy replaced by another's.
#ifndef LUMENAR_LINUX_OWN_COPIES_H
#define LUMENAR_LINUX_OWN_COPIES_H

#include <stddef.h>
#include <sys/stat.h>

// A run starts with no copy of its own (called where the kit lock is
// taken).
void ForgetOwnCopiesOfRun();

// Notes that the file now under name, whose status is published (its own,
// read once it has its final name and times), is a copy this run made.
void NoteOwnCopy(const char *name, const struct stat *published);

// True when existing, the file found under name, is one of this run's
// copies, or when that cannot be ruled out; false for any other file.
bool IsOwnCopy(const char *name, const struct stat *existing);

#endif
