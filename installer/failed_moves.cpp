// Entries that stayed behind: counted all, the first few kept by name.
#include "failed_moves.h"

#include <stdio.h>
#include <string.h>

unsigned long failedMoveCount;
char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];
bool kitFolderUnreadable;

// Room for the first line, ten names and their line breaks, and the tail.
static char failureReport[128 + FAILED_NAMES_SHOWN * FAILED_NAME_CAPACITY + 64];

void ClearFailedMoves()
{
    failedMoveCount = 0;
    kitFolderUnreadable = false;
}

void RecordFailedMove(const char *name)
{
    if (failedMoveCount < FAILED_NAMES_SHOWN) {
        char *slot = failedMoveNames[failedMoveCount];
        strncpy(slot, name, FAILED_NAME_CAPACITY - 1);
        slot[FAILED_NAME_CAPACITY - 1] = '\0';
    }
    failedMoveCount++;
}

void RecordUnreadableFolder()
{
    kitFolderUnreadable = true;
}

bool AllMoved()
{
    return failedMoveCount == 0 && !kitFolderUnreadable;
}

const char *FormatFailureReport()
{
    static const char unreadable[] = "the kit folder could not be read to the end.";
    if (failedMoveCount == 0) {
        snprintf(failureReport, sizeof failureReport, "Lumenar was not installed completely: %s", unreadable);
        return failureReport;
    }
    size_t used = snprintf(failureReport, sizeof failureReport,
                           "Lumenar was not installed completely: %lu %s could not be moved.",
                           failedMoveCount, failedMoveCount == 1 ? "file" : "files");
    unsigned long shown = failedMoveCount < FAILED_NAMES_SHOWN ? failedMoveCount : (unsigned long)FAILED_NAMES_SHOWN;
    for (unsigned long i = 0; i < shown; i++)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\n%s", failedMoveNames[i]);
    if (failedMoveCount > shown)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\nand %lu more.", failedMoveCount - shown);
    if (kitFolderUnreadable)
        snprintf(failureReport + used, sizeof failureReport - used, "\nAlso, %s", unreadable);
    return failureReport;
}
