// The characters of text in the process's code page, which the platform
// tells: GetACP() for UTF-8, IsDBCSLeadByte for a double-byte code page.
#include "characters.h"

#include "platform_api.h"

static size_t Utf8SequenceLength(const char *text)
{
    unsigned char lead = (unsigned char)text[0];
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    // The terminator is no continuation byte, so the check stops there.
    for (size_t i = 1; i < length; i++)
        if (((unsigned char)text[i] & 0xC0) != 0x80)
            return 1;
    return length;
}

size_t CharacterLength(const char *text)
{
    if (GetACP() == CP_UTF8)
        return Utf8SequenceLength(text);
    // No double-byte code page has a second byte below 0x40, so a path
    // separator, a colon or the terminator never completes a character.
    return IsDBCSLeadByte((BYTE)text[0]) && (unsigned char)text[1] >= 0x40 ? 2 : 1;
}
