// Moving files the way the installer moves a batch, for tests of the
// platform's copy and delete.
#ifndef LUMENAR_TESTS_MOVE_ONE_H
#define LUMENAR_TESTS_MOVE_ONE_H

#include "platform_api.h"

// Writes the copy, flushes it and gives it its final name: everything but
// the delete. False (the copy dropped) when any step fails.
bool CopyOne(const char *source, const char *target, PENDING_COPY *copy);

// The whole move of one file, delete included.
bool MoveOne(const char *source, const char *target);

#endif
