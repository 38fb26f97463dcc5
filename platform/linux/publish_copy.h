// Linux: making a copy's file and putting it under its final name only
// once it is whole.
#ifndef LUMENAR_LINUX_PUBLISH_COPY_H
#define LUMENAR_LINUX_PUBLISH_COPY_H

#include <stddef.h>
#include <sys/stat.h>

#include "target_folder.h"

// Opens the copy's file in the target folder with the given mode: unnamed
// where the file system can, else under a temporary name beside newName,
// written into temporary (PATH_MAX characters). Sets *unnamed to say which.
int OpenCopy(const TargetFolder *folder, const char *newName, char *temporary, mode_t mode, bool *unnamed);

// Closes the copy and, when it was written whole, puts it under newName:
// a free name is taken; an existing file is replaced unless failIfExists,
// unless it is a directory, the source itself, or a copy this run wrote
// under another name. newName holds its older file or the whole copy,
// never anything else, and no temporary is left.
bool PublishCopy(int target, bool unnamed, bool whole, char *temporary, const char *newName,
                 const struct stat *from, bool failIfExists);

#endif
