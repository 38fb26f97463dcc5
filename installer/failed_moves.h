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

// The step of a move at which it failed, which tells the user where to
// look: the file itself (its name, its kind, a change while it was moved:
// the reason says it all), reading it from the kit folder, making its copy
// in the target folder, or removing it from the kit folder once its copy
// was made there, so that it is now in both places.
enum MoveStep { STEP_CHECKING, STEP_READING, STEP_WRITING, STEP_REMOVING };

extern unsigned long failedMoveCount;
extern char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];
extern DWORD failedMoveErrors[FAILED_NAMES_SHOWN];
extern MoveStep failedMoveSteps[FAILED_NAMES_SHOWN];
extern char failedMoveReasons[FAILED_NAMES_SHOWN][FAILED_REASON_CAPACITY];
extern bool kitFolderUnreadable;
extern bool kitFolderUnflushed;
extern bool kitFolderMoved;

void ClearFailedMoves();
// Records an entry that stayed, with the error code of its failure: a
// system code as GetLastError gave it at the failure, or one of the
// program's own (platform_api.h). The reason's text is taken at once,
// while the platform still knows the error's details.
void RecordFailedMove(const char *name, DWORD error, MoveStep step = STEP_CHECKING);
// A kit file that a cut left as the start of its copy's bytes, and that
// was removed as such: told, though nothing was lost. folder is the copy's
// ("INCLUDE").
void RecordRemovedRemnant(const char *name, const char *folder);
// The kit folder held a record of deletes that this program did not write
// (error: LUMENAR_ERROR_LINK, LUMENAR_ERROR_NOT_A_FILE, or 0 for entries it
// never writes); it was removed without anything in it being done.
void RecordForeignRecord(DWORD error);
// A source left in both places because its delete could not be recorded,
// with the error: said once for all of them.
void RecordUnrecordedDeletes(DWORD error);
// The record an earlier run left could not be read, so nothing was moved.
void RecordUnreadableRecord(DWORD error);
// The target folder of the moves recorded from now on ("INCLUDE"), which
// the report names; the text must stay as long as the report is made.
void SetFailedMoveFolder(const char *folder);
// The kit folder's search ended before its end, with the error that ended
// it where one is known: memory that ran out is said as such, since the
// folder itself may be fine.
void RecordUnreadableFolder(DWORD error = 0);
void RecordUnflushedFolder();
// The kit folder was moved away or deleted during the run: said once, for
// all the files it still holds.
void RecordMovedFolder();
// A target folder (named as the kit folder's subfolder) that could not be
// made, with the error, and how many kit files stayed for want of it:
// said once for the folder, not once for each of its files.
void RecordUnmadeFolder(const char *folder, DWORD error, unsigned long files);
// A temporary copy that the run could not remove, by its path (relative
// to the kit folder where it lies inside it), with the error.
void RecordLeftTemporary(const char *path, DWORD error);
bool AllMoved();
const char *FormatFailureReport();
// The message of a run that moved everything, with what it should say
// beside it (a remnant removed, a record that was not its own).
const char *FormatSuccessReport(const char *message);

// The reason shown for an error: the program's own words for its own
// rules, else the system's message for the code in the user's language,
// on one line, without a closing period, cut to fit capacity.
void DescribeError(DWORD error, char *reason, size_t capacity);

#endif
