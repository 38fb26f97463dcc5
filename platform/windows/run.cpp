// Windows: a run's start and end. The kit folder is held from the start
// (held_folders.h), so that no Windows program renames or deletes it
// while the run works in it. Nothing asks a Windows run to end the way
// Linux's signals do, so the record of deletes needs no note here.
#include "platform_api.h"

#include "held_folders.h"
#include "own_copies.h"
#include "temporaries.h"

void BeginRun(LPCSTR folder)
{
    ForgetOwnCopiesOfRun();
    ForgetRemainingTemporaries();
    HoldFolder(HOLD_KIT_FOLDER, folder);
}

void EndRun(void)
{
    LetGoOfFolder(HOLD_JOB_FOLDER);
    LetGoOfFolder(HOLD_KIT_FOLDER);
}

void BeginDeleteRecord(LPCSTR) {}

void EndDeleteRecord(void) {}
