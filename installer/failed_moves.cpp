// Entries that stayed behind: counted all, the first few kept by name.
#include "failed_moves.h"

#include <stdio.h>
#include <string.h>

#include "platform_api.h"

#include "../messages/characters.h"

unsigned long failedMoveCount;
char failedMoveNames[FAILED_NAMES_SHOWN][FAILED_NAME_CAPACITY];
bool kitFolderUnreadable;
bool kitFolderUnflushed;

// A shown name writes each byte as at most four characters ("\x1b").
enum { SHOWN_NAME_CAPACITY = (FAILED_NAME_CAPACITY - 1) * 4 + 1 };

// Room for the first line, ten shown names and their line breaks, and the
// tail.
static char failureReport[128 + FAILED_NAMES_SHOWN * (SHOWN_NAME_CAPACITY + 1) + 64];

void ClearFailedMoves()
{
    failedMoveCount = 0;
    kitFolderUnreadable = false;
    kitFolderUnflushed = false;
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

void RecordUnflushedFolder()
{
    kitFolderUnflushed = true;
}

bool AllMoved()
{
    return failedMoveCount == 0 && !kitFolderUnreadable && !kitFolderUnflushed;
}

// Writes a name so that it cannot pass for another line of the report or
// for a terminal control: control characters become C escapes ("\n",
// "\x1b"), and a backslash becomes "\\" so that every backslash shown
// starts an escape (a Windows name never holds one). A double-byte
// character is written whole, since its second byte can be a backslash's.
// Where names are UTF-8 (the code page says so; always on Linux), the
// bytes of the C1 controls and bytes that form no character are written
// as "\xHH" as well.
static void ShowName(const char *name, char *shown)
{
    static const char hexDigits[] = "0123456789abcdef";
    bool utf8 = GetACP() == CP_UTF8;
    const unsigned char *at = (const unsigned char *)name;
    char *out = shown;
    while (*at) {
        size_t length = utf8 ? Utf8CharacterLength((const char *)at) : CharacterLength((const char *)at);
        bool c1Control = utf8 && length == 2 && at[0] == 0xC2 && at[1] < 0xA0;
        if (length != 0 && !c1Control && at[0] >= 0x20 && at[0] != 0x7F && at[0] != '\\') {
            memcpy(out, at, length);
            out += length;
            at += length;
            continue;
        }
        for (size_t i = 0; i < (length == 0 ? 1 : length); i++, at++) {
            *out++ = '\\';
            switch (*at) {
            case '\n': *out++ = 'n'; break;
            case '\r': *out++ = 'r'; break;
            case '\t': *out++ = 't'; break;
            case '\\': *out++ = '\\'; break;
            default:
                *out++ = 'x';
                *out++ = hexDigits[*at >> 4];
                *out++ = hexDigits[*at & 0xF];
            }
        }
    }
    *out = '\0';
}

const char *FormatFailureReport()
{
    static const char unreadable[] = "the kit folder could not be read to the end.";
    static const char unflushed[] = "the kit folder's changes could not be written to the disk.";
    if (failedMoveCount == 0) {
        snprintf(failureReport, sizeof failureReport, "Lumenar was not installed completely: %s",
                 kitFolderUnreadable ? unreadable : unflushed);
        return failureReport;
    }
    size_t used = snprintf(failureReport, sizeof failureReport,
                           "Lumenar was not installed completely: %lu %s could not be moved.",
                           failedMoveCount, failedMoveCount == 1 ? "file" : "files");
    unsigned long shown = failedMoveCount < FAILED_NAMES_SHOWN ? failedMoveCount : (unsigned long)FAILED_NAMES_SHOWN;
    for (unsigned long i = 0; i < shown; i++) {
        char shownName[SHOWN_NAME_CAPACITY];
        ShowName(failedMoveNames[i], shownName);
        used += snprintf(failureReport + used, sizeof failureReport - used, "\n%s", shownName);
    }
    if (failedMoveCount > shown)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\nand %lu more.", failedMoveCount - shown);
    if (kitFolderUnreadable)
        used += snprintf(failureReport + used, sizeof failureReport - used, "\nAlso, %s", unreadable);
    if (kitFolderUnflushed)
        snprintf(failureReport + used, sizeof failureReport - used, "\nAlso, %s", unflushed);
    return failureReport;
}
