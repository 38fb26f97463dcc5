// Linux: copying a file's bytes, holes kept as holes.
#ifndef LUMENAR_LINUX_COPY_BYTES_H
#define LUMENAR_LINUX_COPY_BYTES_H

#include <sys/stat.h>

// Copies the source's from->st_size bytes into the empty target at the
// same offsets. A source with fewer allocated blocks than its size has
// holes, which stay holes where the target's file system can have them.
// A failure sets the last error, and targetFailed when it was the
// target's; a source that ends early changed.
bool CopyBytes(int source, int target, const struct stat *from, bool *targetFailed);

#endif
