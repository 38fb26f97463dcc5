// Linux: the layer's last-error code set from a system call's errno, in the
// Windows codes the core tests for, with the errno itself kept for the
// report's words.
#ifndef LUMENAR_LINUX_LAST_ERROR_H
#define LUMENAR_LINUX_LAST_ERROR_H

void SetLastErrorFromErrno(int error);

#endif
