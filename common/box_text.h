// The text of a message as a box shows it: lines that fit the screen.
#ifndef LUMENAR_BOX_TEXT_H
#define LUMENAR_BOX_TEXT_H

#include <stddef.h>

// A box is as wide as its longest line, and a name without spaces cannot
// be broken: a name of 245 characters made a box far wider than a screen
// of 1,024 pixels, its headline and reasons off the screen. A line of the
// box holds at most this many characters: the report's headline fits
// whole, and in the boxes' fonts the line fits a screen of 800 pixels.
enum { BOX_LINE_CHARACTERS = 72 };

// Writes text into boxed as the box shows it: a word longer than a line
// shortened in its middle, "..." in place of what is left out, so that
// both ends of a name stay readable, and, when breakLines is set (for a
// box that breaks no line itself), each line broken at spaces into lines
// of at most BOX_LINE_CHARACTERS characters. Characters are counted whole
// in the code page (a double-byte character, a UTF-8 sequence), and an
// escape of a shown name ("\x1b", "\n", "\\") counts as one and is never
// cut. boxed is never longer than text: it needs strlen(text) + 1 bytes,
// and a smaller capacity cuts it before a character or escape that would
// not fit.
void FitTextToBox(const char *text, char *boxed, size_t capacity, bool breakLines);

#endif
