// Linux: the layer's one translation of a failed call's errno into the
// Windows error code that the core tests and reports.
#ifndef LUMENAR_LINUX_LAST_ERROR_H
#define LUMENAR_LINUX_LAST_ERROR_H

#include "platform_api.h"

// Sets the last error to the Windows code for error (ERROR_FILE_NOT_FOUND
// for ENOENT, ERROR_DISK_FULL for ENOSPC, ...) and keeps error itself, so
// that FormatMessageA gives the C library's message for it rather than
// that of another errno with the same code. An errno with no Windows code
// gets a code of the layer's own that carries it.
void SetLastErrorFromErrno(int error);

// Sets the last error for a file that name could not open, where errno
// alone would mislead: opening a socket gives ENXIO ("No such device or
// address"), which is told as not a regular file; a link whose file is not
// there gives ENOENT for a name the user sees, told as a link to nothing.
void SetLastErrorOfOpen(const char *name, int error);

#endif
