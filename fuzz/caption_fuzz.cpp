// Fuzzes the title rules: any command line gives a terminated title of 1 to
// 32 bytes, never read or written out of bounds (the sanitizers watch), and
// a command line in valid UTF-8 (the code page of the Linux build) gives a
// title in valid UTF-8: the cut never leaves half a character.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../messages/message_box.h"

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
static bool IsUtf8(const unsigned char *text)
{
    while (*text) {
        unsigned char lead = *text;
        size_t length;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;
        for (size_t i = 1; i < length; i++)
            if ((text[i] & 0xC0) != 0x80)
                return false;
        if ((lead == 0xE0 && text[1] < 0xA0) || (lead == 0xED && text[1] >= 0xA0) ||
            (lead == 0xF0 && text[1] < 0x90) || (lead == 0xF4 && text[1] >= 0x90))
            return false;
        text += length;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The command line is a terminated text held exactly, so that reading
    // past its end is caught.
    char *commandLine = (char *)malloc(size + 1);
    memcpy(commandLine, data, size);
    commandLine[size] = '\0';

    char caption[CAPTION_LENGTH + 1];
    memset(caption, 'x', sizeof caption);
    BuildCaption(commandLine, caption);
    size_t length = strnlen(caption, sizeof caption);
    if (length == 0 || length > CAPTION_LENGTH)
        abort();
    if (IsUtf8((const unsigned char *)commandLine) && !IsUtf8((const unsigned char *)caption))
        abort();
    free(commandLine);
    return 0;
}
