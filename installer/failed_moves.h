// The program-wide list of entries that could not be moved, whether the kit
// folder could be searched to its end and its changes written to the disk, and the report the user is shown
// when anything stayed behind.
#ifndef LUMENAR_FAILED_MOVES_H
#define LUMENAR_FAILED_MOVES_H

enum {
    FAILED_NAMES_SHOWN = 10,
    FAILED_NAME_CAPACITY = 260,
};

extern unsigned long failedMoveCount;
extern char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];
extern bool kitFolderUnreadable;
extern bool kitFolderUnflushed;

void ClearFailedMoves();
void RecordFailedMove(const char *name);
void RecordUnreadableFolder();
void RecordUnflushedFolder();
bool AllMoved();
const char *FormatFailureReport();

#endif
