// Windows: names turned from the system's UTF-16 into the process's code
// page without best fit: "Łódź" never comes back as "Lodz", nor a
// fullwidth backslash as a backslash, so no name the core uses differs from
// the one on disk.
#include "platform_api.h"

#include <string.h>

#include "names.h"

// Converts wideLength UTF-16 units into at most capacity bytes, with no
// terminator; 0 when they do not fit. *lost tells whether a character was
// written as '?' because the code page lacks it.
static int Convert(const WCHAR *wide, int wideLength, UINT codePage, char *narrow, int capacity, bool *lost)
{
    *lost = false;
    if (wideLength <= 0 || capacity <= 0)
        return 0;
    if (codePage != CP_UTF8) {
        BOOL usedDefault = FALSE;
        int written = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, wideLength, narrow, capacity, "?",
                                          &usedDefault);
        *lost = usedDefault;
        return written;
    }
    // UTF-8 holds every character; what it cannot hold is a lone surrogate,
    // which is no character at all. (UTF-8 takes no flags for default
    // characters, so the scan marks them itself.)
    static WCHAR clean[NAME_WIDE_CAPACITY];
    if (wideLength > NAME_WIDE_CAPACITY)
        return 0;
    for (int i = 0; i < wideLength; i++) {
        WCHAR unit = wide[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < wideLength && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            clean[i] = unit;
            clean[i + 1] = wide[i + 1];
            i++;
        } else if (high || low) {
            clean[i] = L'?';
            *lost = true;
        } else {
            clean[i] = unit;
        }
    }
    return WideCharToMultiByte(CP_UTF8, 0, clean, wideLength, narrow, capacity, NULL, NULL);
}

bool NarrowName(const WCHAR *wide, UINT codePage, char *narrow, int capacity)
{
    int length = lstrlenW(wide);
    bool lost = false;
    int written = Convert(wide, length, codePage, narrow, capacity - 1, &lost);
    if (written > 0 || length == 0) {
        narrow[written] = '\0';
        return !lost;
    }
    // Too long for the buffer: the longest beginning that fits, marked.
    do {
        length--;
        written = Convert(wide, length, codePage, narrow, capacity - 2, &lost);
    } while (length > 0 && written == 0);
    narrow[written] = '?';
    narrow[written + 1] = '\0';
    return false;
}
