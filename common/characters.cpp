// The characters of text in the process's code page, which the platform
// tells: GetACP() for UTF-8, IsDBCSLeadByte for a double-byte code page.
#include "characters.h"

#include <string.h>

#include "platform_api.h"

// The length of the UTF-8 sequence at text as its lead and continuation
// bytes give it, or 0 when they begin no sequence.
static size_t Utf8SequenceLength(const unsigned char *text)
{
    size_t length;
    if (text[0] < 0x80)
        return 1;
    if (text[0] >= 0xC2 && text[0] <= 0xDF)
        length = 2;
    else if (text[0] >= 0xE0 && text[0] <= 0xEF)
        length = 3;
    else if (text[0] >= 0xF0 && text[0] <= 0xF4)
        length = 4;
    else
        return 0;
    // The terminator is no continuation byte, so the check stops there.
    for (size_t i = 1; i < length; i++)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

size_t Utf8CharacterLength(const char *text)
{
    static const unsigned long smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    const unsigned char *bytes = (const unsigned char *)text;
    size_t length = Utf8SequenceLength(bytes);
    if (length <= 1)
        return length;
    unsigned long code = bytes[0] & (0x7F >> length);
    for (size_t i = 1; i < length; i++)
        code = code << 6 | (bytes[i] & 0x3F);
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

size_t CharacterLength(const char *text)
{
    if (GetACP() == CP_UTF8) {
        size_t length = Utf8SequenceLength((const unsigned char *)text);
        return length == 0 ? 1 : length;
    }
    // No double-byte code page has a second byte below 0x40, so a path
    // separator, a colon or the terminator never completes a character.
    return IsDBCSLeadByte((BYTE)text[0]) && (unsigned char)text[1] >= 0x40 ? 2 : 1;
}

// Whether the UTF-8 character at text, length bytes long, is one of the
// controls of bidirectional text (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069): shown as they are, they reorder the rest of the line,
// so that a name could make its reason read backwards. Other code pages
// hold none of them.
static bool IsBidirectionalControl(const unsigned char *text, size_t length)
{
    if (length == 2)
        return text[0] == 0xD8 && text[1] == 0x9C;
    if (length != 3 || text[0] != 0xE2)
        return false;
    if (text[1] == 0x80)
        return text[2] == 0x8E || text[2] == 0x8F || (text[2] >= 0xAA && text[2] <= 0xAE);
    return text[1] == 0x81 && text[2] >= 0xA6 && text[2] <= 0xA9;
}

void EscapeText(const char *text, char *shown)
{
    static const char hexDigits[] = "0123456789abcdef";
    bool utf8 = GetACP() == CP_UTF8;
    const unsigned char *at = (const unsigned char *)text;
    char *out = shown;
    while (*at) {
        size_t length = utf8 ? Utf8CharacterLength((const char *)at) : CharacterLength((const char *)at);
        bool c1Control = utf8 && length == 2 && at[0] == 0xC2 && at[1] < 0xA0;
        bool bidirectional = utf8 && IsBidirectionalControl(at, length);
        if (length != 0 && !c1Control && !bidirectional && at[0] >= 0x20 && at[0] != 0x7F && at[0] != '\\') {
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
