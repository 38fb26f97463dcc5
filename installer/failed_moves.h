// The program-wide list of entries that could not be moved, and the
// report the user is shown when it is not empty.
#ifndef LUMENAR_FAILED_MOVES_H
#define LUMENAR_FAILED_MOVES_H

enum {
    FAILED_NAMES_SHOWN = 10,
    FAILED_NAME_CAPACITY = 260,
};

extern unsigned long failedMoveCount;
extern char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];

void ClearFailedMoves();
void RecordFailedMove(const char *name);
const char *FormatFailureReport();

#endif
