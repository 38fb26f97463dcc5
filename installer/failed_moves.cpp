// Entries that stayed behind: counted all, the first few kept by name and
// with the reason each stayed.
#include "failed_moves.h"

#include <stdio.h>
#include <string.h>

#include "../common/characters.h"

unsigned long failedMoveCount;
char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];
DWORD failedMoveErrors[FAILED_NAMES_SHOWN];
MoveStep failedMoveSteps[FAILED_NAMES_SHOWN];
static const char *failedMoveFolders[FAILED_NAMES_SHOWN];
static const char defaultFolder[] = "the target folder";
static const char *currentFolder = defaultFolder;
char failedMoveReasons[FAILED_NAMES_SHOWN][FAILED_REASON_CAPACITY];
bool kitFolderUnreadable;
static DWORD kitFolderUnreadableError;
bool kitFolderUnflushed;
bool kitFolderMoved;

enum {
    SHOWN_NAME_CAPACITY = (FAILED_NAME_CAPACITY - 1) * ESCAPED_BYTES_PER_BYTE + 1,
    FACT_CAPACITY = SHOWN_NAME_CAPACITY + FAILED_NAME_CAPACITY + FAILED_REASON_CAPACITY + 96,
};

// Facts about the run's folders and temporaries beside its files: the
// target folders that could not be made (at most one a job) and the
// temporaries that stayed (the first few by path, all counted).
enum { UNMADE_FOLDERS_SHOWN = 4, LEFT_TEMPORARIES_SHOWN = 4 };
static char unmadeFolders[UNMADE_FOLDERS_SHOWN][FACT_CAPACITY];
static unsigned long unmadeFolderCount;
static char leftTemporaries[LEFT_TEMPORARIES_SHOWN][FACT_CAPACITY];
static unsigned long leftTemporaryCount;
// The sources whose deletes could not be recorded, left in both places,
// and why; the record that could not be read, which kept every file.
static unsigned long unrecordedDeletes;
static DWORD unrecordedError;
static char unrecordedReason[FAILED_REASON_CAPACITY];
static bool recordUnreadable;
static char unreadableRecordReason[FAILED_REASON_CAPACITY];

// What the run did that the user should know of, though nothing was lost:
// told after the first line, whether or not everything was moved.
enum { NOTES_SHOWN = 10 };
static char notes[NOTES_SHOWN][FACT_CAPACITY];
static unsigned long noteCount;
static const char *foreignRecord;


// What a step adds before the reason, saying which side failed; %s is the
// target folder. A reason of the program's own says what happened without
// it, except that a file left in both places is always said so.
enum { STEP_WORDS_CAPACITY = 128 };
static const char *const stepWords[] = {
    "",
    "it could not be read from the kit folder: ",
    "its copy could not be made in %s: ",
    "in both places, not removed from the kit folder: ",
};

// Room for the first line, ten lines of a shown name, its separator, the
// step and the reason, and the tail.
static char failureReport[128 +
                          FAILED_NAMES_SHOWN * (SHOWN_NAME_CAPACITY + 2 + STEP_WORDS_CAPACITY + FAILED_REASON_CAPACITY + 1) +
                          (UNMADE_FOLDERS_SHOWN + LEFT_TEMPORARIES_SHOWN + NOTES_SHOWN + 3) * (FACT_CAPACITY + 8) +
                          320];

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
    { ERROR_INVALID_NAME, "its name holds a character that Windows does not allow in a file name: rename it" },
    { ERROR_NO_UNICODE_TRANSLATION, "its name does not come whole through this system's code page" },
    // Said with the target folder, which folds the two names into one.
    { LUMENAR_ERROR_COPIED_THIS_RUN,
      "another kit file copied in this run has that name in %s, which cannot hold both: rename one of them" },
    { LUMENAR_ERROR_TARGET_IS_SOURCE, "its target is the file itself" },
    { LUMENAR_ERROR_NOT_A_FILE, "it is not a regular file" },
    { LUMENAR_ERROR_DEVICE_NAME, "its name is one that Windows keeps for a device" },
    { LUMENAR_ERROR_LINK_TO_NOTHING, "it is a link to a file that is not there" },
    // Said with the target folder of the record that left it.
    { LUMENAR_ERROR_LEFT_BY_CUT, "an interrupted install left it unlike its copy in %s, which is kept; it stays here" },
    { LUMENAR_ERROR_LINK, "it is a symbolic link" },
    { LUMENAR_ERROR_READ_ONLY,
      "the file of that name in %s is read-only, so it was kept: clear its read-only attribute, then run again" },
    { LUMENAR_ERROR_HELD_OPEN,
      "another program has it open, so it could not be removed from the kit folder: close that program, run again" },
    { LUMENAR_ERROR_NOT_A_FOLDER, "it is a file, not a folder" },
};

static const char *OwnWords(DWORD error)
{
    for (const auto &own : ownReasons)
        if (own.error == error)
            return own.words;
    return nullptr;
}

void DescribeError(DWORD error, char *reason, size_t capacity)
{
    char message[512];
    const char *text = OwnWords(error);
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
    currentFolder = defaultFolder;
    kitFolderUnreadable = false;
    kitFolderUnreadableError = 0;
    kitFolderUnflushed = false;
    unmadeFolderCount = 0;
    leftTemporaryCount = 0;
    kitFolderMoved = false;
    unrecordedDeletes = 0;
    unrecordedError = 0;
    recordUnreadable = false;
    noteCount = 0;
    foreignRecord = nullptr;
}

void SetFailedMoveFolder(const char *folder)
{
    currentFolder = folder;
}

static void RecordStayed(const char *name, DWORD error, MoveStep step)
{
    if (failedMoveCount < FAILED_NAMES_SHOWN) {
        char *slot = failedMoveNames[failedMoveCount];
        strncpy(slot, name, FAILED_NAME_CAPACITY - 1);
        slot[FAILED_NAME_CAPACITY - 1] = '\0';
        failedMoveErrors[failedMoveCount] = error;
        if (step != STEP_REMOVING && OwnWords(error))
            step = STEP_CHECKING;
        failedMoveSteps[failedMoveCount] = step;
        failedMoveFolders[failedMoveCount] = currentFolder;
        char *words = failedMoveReasons[failedMoveCount];
        const char *own = OwnWords(error);
        if (own && strstr(own, "%s"))
            snprintf(words, FAILED_REASON_CAPACITY, own, currentFolder);
        else
            DescribeError(error, words, FAILED_REASON_CAPACITY);
    }
    failedMoveCount++;
}

void RecordFailedMove(const char *name, DWORD error, MoveStep step)
{
    RecordStayed(name, error, step);
}

void RecordRemovedRemnant(const char *name, const char *folder)
{
    if (noteCount >= NOTES_SHOWN)
        return;
    char shownName[SHOWN_NAME_CAPACITY];
    EscapeText(name, shownName);
    snprintf(notes[noteCount++], FACT_CAPACITY,
             "%s: an interrupted install left it cut short; %s holds it whole, so the remnant was removed", shownName,
             folder);
}

void RecordForeignRecord(DWORD error)
{
    foreignRecord = error == LUMENAR_ERROR_LINK         ? "it is a symbolic link"
                    : error == LUMENAR_ERROR_NOT_A_FILE ? "it is not a regular file"
                                                        : "it names files that this installer does not move";
}

// The reasons are taken at once, while the platform still knows the
// error's details.
void RecordUnrecordedDeletes(DWORD error)
{
    if (unrecordedDeletes++ == 0) {
        unrecordedError = error;
        DescribeError(error, unrecordedReason, sizeof unrecordedReason);
    }
}

void RecordUnreadableRecord(DWORD error)
{
    recordUnreadable = true;
    DescribeError(error, unreadableRecordReason, sizeof unreadableRecordReason);
}

void RecordUnreadableFolder(DWORD error)
{
    kitFolderUnreadable = true;
    kitFolderUnreadableError = error;
}

// What the report says of a search that ended early.
static const char *UnreadableFolderText()
{
    static char text[64 + FAILED_REASON_CAPACITY];
    if (kitFolderUnreadableError != ERROR_NOT_ENOUGH_MEMORY)
        return "the kit folder could not be read to the end.";
    char reason[FAILED_REASON_CAPACITY];
    DescribeError(kitFolderUnreadableError, reason, sizeof reason);
    snprintf(text, sizeof text, "the memory ran out before the kit folder was read to the end (%s).", reason);
    return text;
}

void RecordUnflushedFolder()
{
    kitFolderUnflushed = true;
}

void RecordUnmadeFolder(const char *folder, DWORD error, unsigned long files)
{
    if (unmadeFolderCount >= UNMADE_FOLDERS_SHOWN)
        return;
    // A file in the folder's place is said with what to do.
    if (error == LUMENAR_ERROR_NOT_A_FOLDER) {
        snprintf(unmadeFolders[unmadeFolderCount++], FACT_CAPACITY,
                 "%.64s is a file, not a folder, so the %lu %s for it stayed in the kit folder. Move that file away, "
                 "then run the installer again.",
                 folder, files, files == 1 ? "file" : "files");
        return;
    }
    char reason[FAILED_REASON_CAPACITY];
    DescribeError(error, reason, sizeof reason);
    snprintf(unmadeFolders[unmadeFolderCount++], FACT_CAPACITY,
             "the folder %.64s could not be made (%s), so the %lu %s for it stayed in the kit folder.", folder, reason,
             files, files == 1 ? "file" : "files");
}

void RecordLeftTemporary(const char *path, DWORD error)
{
    if (leftTemporaryCount < LEFT_TEMPORARIES_SHOWN) {
        // Told as its name in its folder, so that the folder's separators
        // are not shown doubled as a name's are.
        char folder[FAILED_NAME_CAPACITY], name[FAILED_NAME_CAPACITY];
        const char *separator = strrchr(path, PATH_SEPARATOR_CHAR);
        size_t folderLength = separator ? (size_t)(separator - path) : 0;
        snprintf(folder, sizeof folder, "%.*s", (int)folderLength, path);
        snprintf(name, sizeof name, "%s", separator ? separator + 1 : path);
        char shownName[SHOWN_NAME_CAPACITY], reason[FAILED_REASON_CAPACITY];
        EscapeText(name, shownName);
        DescribeError(error, reason, sizeof reason);
        snprintf(leftTemporaries[leftTemporaryCount], FACT_CAPACITY,
                 "the temporary copy %s in %s could not be removed: %s.", shownName, folder, reason);
    }
    leftTemporaryCount++;
}

void RecordMovedFolder()
{
    kitFolderMoved = true;
}

bool AllMoved()
{
    return failedMoveCount == 0 && !kitFolderUnreadable && !kitFolderUnflushed && !kitFolderMoved &&
           unmadeFolderCount == 0 && leftTemporaryCount == 0 && unrecordedDeletes == 0 && !recordUnreadable;
}

// What is said of the sources left in both places because their deletes
// could not be recorded: once, with what to do.
static const char *UnrecordedDeletesText()
{
    static char text[FACT_CAPACITY];
    const char *files = unrecordedDeletes == 1 ? "file" : "files";
    if (unrecordedError == ERROR_DISK_FULL) {
        snprintf(text, sizeof text,
                 "the kit folder's disk is full, so the deletes of %lu %s could not be recorded in its "
                 ".lumenar-deletes; they are in both places. Free some space there, then run the installer again.",
                 unrecordedDeletes, files);
        return text;
    }
    snprintf(text, sizeof text,
             "the deletes of %lu %s could not be recorded in the kit folder's .lumenar-deletes (%s); they are in "
             "both places. Run the installer again once that file can be written.",
             unrecordedDeletes, files, unrecordedReason);
    return text;
}

static const char *UnreadableRecordText()
{
    static char text[FACT_CAPACITY];
    snprintf(text, sizeof text,
             "the kit folder's .lumenar-deletes, which an interrupted install left, could not be read (%s), so "
             "nothing was moved. Check the kit folder's disk, then run the installer again.",
             unreadableRecordReason);
    return text;
}

// The notes, each on a line of its own, behind used bytes of the report.
static size_t AppendNotes(size_t used)
{
    for (unsigned long i = 0; i < noteCount; i++)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\n%s", notes[i]);
    if (foreignRecord)
        used += snprintf(failureReport + used, sizeof failureReport - used,
                         "\nAlso, the kit folder held a .lumenar-deletes that this installer did not write (%s); "
                         "nothing in it was done, and it was removed. If it came with the kit, get the kit again "
                         "from its source.",
                         foreignRecord);
    return used;
}

const char *FormatSuccessReport(const char *message)
{
    if (noteCount == 0 && !foreignRecord)
        return message;
    size_t used = (size_t)snprintf(failureReport, sizeof failureReport, "%s", message);
    AppendNotes(used);
    return failureReport;
}

// Each shown name is escaped, so that it cannot pass for another line of
// the report or for a terminal control, and is followed by ": " and its
// reason. The facts about the run's folders and temporaries follow; when no
// file is named they begin the report.
const char *FormatFailureReport()
{
    const char *unreadable = UnreadableFolderText();
    static const char unflushed[] = "the kit folder's changes could not be written to the disk.";
    static const char moved[] =
        "the kit folder was moved away or deleted while it was installed; what was not moved is still in it.";
    static char moreTemporaries[96];
    const char *facts[UNMADE_FOLDERS_SHOWN + LEFT_TEMPORARIES_SHOWN + 6];
    int factCount = 0;
    if (recordUnreadable)
        facts[factCount++] = UnreadableRecordText();
    if (kitFolderMoved)
        facts[factCount++] = moved;
    for (unsigned long i = 0; i < unmadeFolderCount; i++)
        facts[factCount++] = unmadeFolders[i];
    if (kitFolderUnreadable)
        facts[factCount++] = unreadable;
    if (kitFolderUnflushed)
        facts[factCount++] = unflushed;
    if (unrecordedDeletes > 0)
        facts[factCount++] = UnrecordedDeletesText();
    for (unsigned long i = 0; i < leftTemporaryCount && i < LEFT_TEMPORARIES_SHOWN; i++)
        facts[factCount++] = leftTemporaries[i];
    if (leftTemporaryCount > LEFT_TEMPORARIES_SHOWN) {
        snprintf(moreTemporaries, sizeof moreTemporaries, "%lu more temporary copies could not be removed.",
                 leftTemporaryCount - LEFT_TEMPORARIES_SHOWN);
        facts[factCount++] = moreTemporaries;
    }

    static const char head[] = "Lumenar was not installed completely: ";
    size_t used = 0;
    int fact = 0;
    if (failedMoveCount == 0) {
        used = snprintf(failureReport, sizeof failureReport, "%s%s", head, factCount > 0 ? facts[fact++] : unflushed);
    } else {
        used = snprintf(failureReport, sizeof failureReport, "%s%lu %s could not be moved.", head, failedMoveCount,
                        failedMoveCount == 1 ? "file" : "files");
        unsigned long shown =
            failedMoveCount < FAILED_NAMES_SHOWN ? failedMoveCount : (unsigned long)FAILED_NAMES_SHOWN;
        for (unsigned long i = 0; i < shown; i++) {
            char shownName[SHOWN_NAME_CAPACITY];
            EscapeText(failedMoveNames[i], shownName);
            char step[STEP_WORDS_CAPACITY];
            snprintf(step, sizeof step, stepWords[failedMoveSteps[i]], failedMoveFolders[i]);
            used += snprintf(failureReport + used, sizeof failureReport - used, "\n%s: %s%s", shownName, step,
                             failedMoveReasons[i]);
        }
        if (failedMoveCount > shown)
            used += snprintf(failureReport + used, sizeof failureReport - used, "\nand %lu more.",
                             failedMoveCount - shown);
    }
    used = AppendNotes(used);
    for (; fact < factCount; fact++)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\nAlso, %s", facts[fact]);
    return failureReport;
}
