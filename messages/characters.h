// The characters of text in the process's code page (UTF-8, or a single- or
// double-byte code page), for the title's cut and the mover's name checks.
#ifndef LUMENAR_CHARACTERS_H
#define LUMENAR_CHARACTERS_H

#include <stddef.h>

// The length in bytes of the character that text begins with: a whole
// UTF-8 sequence, a double-byte character, or else one byte (a byte that
// begins no whole character counts alone). text must not be empty.
size_t CharacterLength(const char *text);

#endif
