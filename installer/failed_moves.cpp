// Entries that stayed behind: counted all, the first few kept by name and
// with the reason each stayed.
#include "failed_moves.h"

#include <stdio.h>
#include <string.h>

#include "../common/characters.h"

unsigned long failedMoveCount;
char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];
DWORD failedMoveErrors[FAILED_NAMES_SHOWN];
char failedMoveReasons[FAILED_NAMES_SHOWN][FAILED_REASON_CAPACITY];
bool kitFolderUnreadable;
bool kitFolderUnflushed;

enum { SHOWN_NAME_CAPACITY = (FAILED_NAME_CAPACITY - 1) * ESCAPED_BYTES_PER_BYTE + 1 };

// Room for the first line, ten lines of a shown name, its separator and
// reason, and the tail.
static char failureReport[128 + FAILED_NAMES_SHOWN * (SHOWN_NAME_CAPACITY + 2 + FAILED_REASON_CAPACITY + 1) + 64];

// The program's own words for the failures of its own rules, where the
// system's message for the code would not say what happened.
static const struct {
    DWORD error;
    const char *words;
} ownReasons[] = {
    // A failure must come with its code; one without is said so, rather
    // than as the system's "success".
    { 0, "the system gave no reason" },
    { ERROR_FILE_INVALID, "it changed while it was being moved" },
    { ERROR_FILENAME_EXCED_RANGE, "its path would be too long" },
    { ERROR_INVALID_NAME, "its name holds a character that no file name may hold here" },
    { ERROR_NO_UNICODE_TRANSLATION, "its name does not come whole through this system's code page" },
    { LUMENAR_ERROR_COPIED_THIS_RUN, "a file copied in this run already has that name there" },
    { LUMENAR_ERROR_TARGET_IS_SOURCE, "its target is the file itself" },
    { LUMENAR_ERROR_NOT_A_FILE, "it is not a regular file" },
    { LUMENAR_ERROR_REMNANT_REMOVED, "an interrupted install left it cut short, and its whole copy stays" },
    { LUMENAR_ERROR_LEFT_BY_CUT, "an interrupted install left it unlike its copy, which is kept" },
    { LUMENAR_ERROR_RECORD_NOT_A_FILE, "its delete could not be recorded: .lumenar-deletes is not a file" },
};

void DescribeError(DWORD error, char *reason, size_t capacity)
{
    char message[512];
    const char *text = nullptr;
    for (const auto &own : ownReasons)
        if (own.error == error)
            text = own.words;
    // The system's message in the user's language, its line breaks made
    // spaces; a code it does not know is shown by number.
    if (!text && FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                    FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, error, 0, message, sizeof message, nullptr) != 0)
        text = message;
    if (!text) {
        snprintf(message, sizeof message, "error %lu", (unsigned long)error);
        text = message;
    }

    // Whole characters only, no control character, and no closing period
    // or spaces, since the reason ends the line.
    size_t length = 0;
    while (text[length] != '\0') {
        size_t next = length + CharacterLength(text + length);
        if (next >= capacity)
            break;
        for (size_t i = length; i < next; i++)
            reason[i] = (unsigned char)text[i] < 0x20 || text[i] == 0x7F ? ' ' : text[i];
        length = next;
    }
    while (length > 0 && reason[length - 1] == ' ')
        length--;
    if (length > 0 && reason[length - 1] == '.')
        length--;
    reason[length] = '\0';
}

void ClearFailedMoves()
{
    failedMoveCount = 0;
    kitFolderUnreadable = false;
    kitFolderUnflushed = false;
}

void RecordFailedMove(const char *name, DWORD error)
{
    RecordFailedMoveBecause(name, error, nullptr);
}

void RecordFailedMoveBecause(const char *name, DWORD error, const char *reason)
{
    if (failedMoveCount < FAILED_NAMES_SHOWN) {
        char *slot = failedMoveNames[failedMoveCount];
        strncpy(slot, name, FAILED_NAME_CAPACITY - 1);
        slot[FAILED_NAME_CAPACITY - 1] = '\0';
        failedMoveErrors[failedMoveCount] = error;
        char *words = failedMoveReasons[failedMoveCount];
        if (reason)
            snprintf(words, FAILED_REASON_CAPACITY, "%s", reason);
        else
            DescribeError(error, words, FAILED_REASON_CAPACITY);
    }
    failedMoveCount++;
}

void RecordUnreadableFolder()
{
    kitFolderUnreadable = true;
}

void RecordUnflushedFolder()
{
    kitFolderUnflushed = true;
}

bool AllMoved()
{
    return failedMoveCount == 0 && !kitFolderUnreadable && !kitFolderUnflushed;
}

// Each shown name is escaped, so that it cannot pass for another line of
// the report or for a terminal control, and is followed by ": " and its
// reason.
const char *FormatFailureReport()
{
    static const char unreadable[] = "the kit folder could not be read to the end.";
    static const char unflushed[] = "the kit folder's changes could not be written to the disk.";
    if (failedMoveCount == 0) {
        size_t used = snprintf(failureReport, sizeof failureReport, "Lumenar was not installed completely: %s",
                               kitFolderUnreadable ? unreadable : unflushed);
        if (kitFolderUnreadable && kitFolderUnflushed)
            snprintf(failureReport + used, sizeof failureReport - used, "\nAlso, %s", unflushed);
        return failureReport;
    }
    size_t used = snprintf(failureReport, sizeof failureReport,
                           "Lumenar was not installed completely: %lu %s could not be moved.",
                           failedMoveCount, failedMoveCount == 1 ? "file" : "files");
    unsigned long shown = failedMoveCount < FAILED_NAMES_SHOWN ? failedMoveCount : (unsigned long)FAILED_NAMES_SHOWN;
    for (unsigned long i = 0; i < shown; i++) {
        char shownName[SHOWN_NAME_CAPACITY];
        EscapeText(failedMoveNames[i], shownName);
        used += snprintf(failureReport + used, sizeof failureReport - used, "\n%s: %s", shownName,
                         failedMoveReasons[i]);
    }
    if (failedMoveCount > shown)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\nand %lu more.", failedMoveCount - shown);
    if (kitFolderUnreadable)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\nAlso, %s", unreadable);
    if (kitFolderUnflushed)
        snprintf(failureReport + used, sizeof failureReport - used, "\nAlso, %s", unflushed);
    return failureReport;
}
