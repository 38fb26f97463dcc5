// The characters of text in the process's code page (UTF-8, or a single- or
// double-byte code page), for the title's cut, the mover's name checks and
// the escaping of names and titles that are shown.
#ifndef LUMENAR_CHARACTERS_H
#define LUMENAR_CHARACTERS_H

#include <stddef.h>

// The length in bytes of the character that text begins with: a whole
// UTF-8 sequence, a double-byte character, or else one byte (a byte that
// begins no whole character counts alone). text must not be empty.
size_t CharacterLength(const char *text);

// The length in bytes of the well-formed UTF-8 character that text begins
// with, or 0 when the bytes there are not one (a stray or overlong byte, a
// surrogate, a cut-off sequence).
size_t Utf8CharacterLength(const char *text);

// Writes text into shown so that it cannot pass for another line or for a
// terminal control: control characters become C escapes ("\n", "\x1b"),
// and a backslash becomes "\\" so that every backslash shown starts an
// escape. A double-byte character is written whole, since its second byte
// can be a backslash's. Where text is UTF-8 (the code page says so; always
// on Linux), the bytes of the C1 controls, of the controls of bidirectional
// text (which would reorder the line) and bytes that form no character are
// written as "\xHH" as well. shown needs room for
// ESCAPED_BYTES_PER_BYTE bytes for each byte of text and a terminator.
enum { ESCAPED_BYTES_PER_BYTE = 4 };
void EscapeText(const char *text, char *shown);

#endif
