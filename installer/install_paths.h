// The two directory paths every job works from: the process's current
// directory at start, and the root that target paths are built from.
#ifndef LUMENAR_INSTALL_PATHS_H
#define LUMENAR_INSTALL_PATHS_H

enum { INSTALL_PATH_CAPACITY = 500 };

extern char workingDirectory[INSTALL_PATH_CAPACITY];
extern char installRoot[INSTALL_PATH_CAPACITY];

#endif
