// Entries that stayed behind: counted all, the first few kept by name.
#include "failed_moves.h"

#include <stdio.h>
#include <string.h>

unsigned long failedMoveCount;
char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];

// Room for the first line, ten names and their line breaks, and the tail.
static char failureReport[128 + FAILED_NAMES_SHOWN * FAILED_NAME_CAPACITY + 64];

void ClearFailedMoves()
{
    failedMoveCount = 0;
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

const char *FormatFailureReport()
{
    size_t used = snprintf(failureReport, sizeof failureReport,
                           "Lumenar was not installed completely: %lu %s could not be moved.",
                           failedMoveCount, failedMoveCount == 1 ? "file" : "files");
    unsigned long shown = failedMoveCount < FAILED_NAMES_SHOWN ? failedMoveCount : (unsigned long)FAILED_NAMES_SHOWN;
    for (unsigned long i = 0; i < shown; i++)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\n%s", failedMoveNames[i]);
    if (failedMoveCount > shown)
        snprintf(failureReport + used, sizeof failureReport - used, "\nand %lu more.", failedMoveCount - shown);
    return failureReport;
}
