// The kit folder's path, which every job works from: the process's current
// directory at start.
#ifndef LUMENAR_INSTALL_PATHS_H
#define LUMENAR_INSTALL_PATHS_H

enum { INSTALL_PATH_CAPACITY = 500 };

extern char workingDirectory[INSTALL_PATH_CAPACITY];

#endif
