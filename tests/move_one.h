// Moving files the way the installer moves a batch, for tests of the
// platform's copy and delete.
#ifndef LUMENAR_TESTS_MOVE_ONE_H
#define LUMENAR_TESTS_MOVE_ONE_H

#include <filesystem>

#include "platform_api.h"

#include "kit_folder.h"

// Writes the copy, flushes it and gives it its final name: everything but
// the delete. False (the copy dropped) when any step fails.
bool CopyOne(const char *source, const char *target, PENDING_COPY *copy);

// The whole move of one file, delete included.
bool MoveOne(const char *source, const char *target);

// A run's start and end, as the core makes them, around a kit folder of
// its own: the run's start also empties its set of copies, so that an
// inode number an earlier test's copy held is not taken for one of this
// run's.
struct RunScope : KitScope {
    RunScope()
    {
        BeginRun(std::filesystem::current_path().string().c_str());
        LockKitFolder();
    }
    ~RunScope()
    {
        UnlockKitFolder();
        EndRun();
    }
};

#endif
