// The characters of text in the process's code page (UTF-8, or a single- or
// double-byte code page), for the title's cut and the mover's name checks.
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

#endif
