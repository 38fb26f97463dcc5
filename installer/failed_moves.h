// The program-wide list of entries that could not be moved, each with the
// reason it stayed, whether the kit folder could be searched to its end
// and its changes written to the disk, and the report the user is shown
// when anything stayed behind.
#ifndef LUMENAR_FAILED_MOVES_H
#define LUMENAR_FAILED_MOVES_H

#include <stddef.h>

#include "platform_api.h"

enum {
    FAILED_NAMES_SHOWN = 10,
    FAILED_NAME_CAPACITY = 260,
    // A reason is a few words; a longer system message is cut to this.
    FAILED_REASON_CAPACITY = 120,
};

extern unsigned long failedMoveCount;
extern char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];
extern DWORD failedMoveErrors[FAILED_NAMES_SHOWN];
extern char failedMoveReasons[FAILED_NAMES_SHOWN][FAILED_REASON_CAPACITY];
extern bool kitFolderUnreadable;
extern bool kitFolderUnflushed;

void ClearFailedMoves();
// Records an entry that stayed, with the error code of its failure: a
// system code as GetLastError gave it at the failure, or one of the
// program's own (platform_api.h). The reason's text is taken at once,
// while the platform still knows the error's details.
void RecordFailedMove(const char *name, DWORD error);
// The same with a reason of the caller's own words.
void RecordFailedMoveBecause(const char *name, DWORD error, const char *reason);
void RecordUnreadableFolder();
void RecordUnflushedFolder();
bool AllMoved();
const char *FormatFailureReport();

// The reason shown for an error: the program's own words for its own
// rules, else the system's message for the code in the user's language,
// on one line, without a closing period, cut to fit capacity.
void DescribeError(DWORD error, char *reason, size_t capacity);

#endif
