// A message's lines fitted to a box: broken at spaces, a word too long for
// a line shortened in its middle.
#include "box_text.h"

#include <string.h>

#include "characters.h"

static const char ellipsis[] = "...";
enum { ELLIPSIS_CHARACTERS = sizeof ellipsis - 1 };

// The length in bytes of the unit that text begins with: an escape as
// EscapeText writes them, or one character. text must not be empty.
static size_t UnitLength(const char *text)
{
    if (text[0] == '\\' && text[1] == 'x' && text[2] != '\0' && text[3] != '\0')
        return 4;
    if (text[0] == '\\' && text[1] != '\0')
        return 2;
    return CharacterLength(text);
}

static bool EndsWord(char c)
{
    return c == '\0' || c == '\n' || c == ' ';
}

// The units of the word at text, and its length in bytes.
static size_t CountUnits(const char *text, size_t *bytes)
{
    size_t units = 0, length = 0;
    while (!EndsWord(text[length])) {
        length += UnitLength(text + length);
        units++;
    }
    *bytes = length;
    return units;
}

// Writes bytes at *out when they fit with a terminator; false once the
// room has run out.
static bool Put(char **out, char *end, const char *bytes, size_t length)
{
    if ((size_t)(end - *out) <= length)
        return false;
    memcpy(*out, bytes, length);
    *out += length;
    return true;
}

// Writes the word at text, units long, unit by unit, shortened to a line's
// length when it is longer: its first and last units around the ellipsis.
static bool PutWord(char **out, char *end, const char *text, size_t units)
{
    size_t headUnits = units, tailUnits = 0;
    if (units > BOX_LINE_CHARACTERS) {
        size_t kept = BOX_LINE_CHARACTERS - ELLIPSIS_CHARACTERS;
        headUnits = kept / 2;
        tailUnits = kept - headUnits;
    }
    const char *at = text;
    for (size_t i = 0; i < units; i++) {
        size_t unit = UnitLength(at);
        if ((i < headUnits || i >= units - tailUnits) && !Put(out, end, at, unit))
            return false;
        if (i + 1 == headUnits && tailUnits > 0 && !Put(out, end, ellipsis, ELLIPSIS_CHARACTERS))
            return false;
        at += unit;
    }
    return true;
}

void FitTextToBox(const char *text, char *boxed, size_t capacity, bool breakLines)
{
    if (capacity == 0)
        return;
    char *out = boxed, *end = boxed + capacity;
    size_t column = 0; // units on the line being written
    const char *at = text;
    bool fits = true;
    while (fits && *at != '\0') {
        if (*at == '\n') {
            fits = Put(&out, end, "\n", 1);
            column = 0;
            at++;
            continue;
        }
        // The spaces before a word, then the word: a word that would run
        // past the line's end starts the next line instead, in place of
        // the spaces.
        size_t spaces = 0;
        while (at[spaces] == ' ')
            spaces++;
        size_t length;
        size_t units = CountUnits(at + spaces, &length);
        size_t shownUnits = units < BOX_LINE_CHARACTERS ? units : (size_t)BOX_LINE_CHARACTERS;
        if (breakLines && column > 0 && units > 0 && column + spaces + shownUnits > BOX_LINE_CHARACTERS) {
            fits = Put(&out, end, "\n", 1);
            column = 0;
        } else {
            for (size_t i = 0; fits && i < spaces; i++)
                fits = Put(&out, end, " ", 1);
            column += spaces;
        }
        at += spaces;
        fits = fits && PutWord(&out, end, at, units);
        column += shownUnits;
        at += length;
    }
    *out = '\0';
}
