/*
 * Hashes a name byte by byte with xor and a wrapping multiply; NameIdentity pairs a forward,
 * case-keeping pass with a backward one.
 */
#include "name_hash.h"

#include <string.h>

#include "identity_set.h"

unsigned long long NameHash(const char *name, bool foldCase)
{
    unsigned long long hash = 14695981039346656037ull;
    for (const unsigned char *at = (const unsigned char *)name; *at; at++) {
        unsigned char c = *at;
        // Only ASCII letters fold, whatever the locale: 'a' (0x61) hashes as 'A' (0x41), while
        // bytes from 0x80 up stay distinct.
        if (foldCase && c >= 'a' && c <= 'z')
            c = (unsigned char)(c - 'a' + 'A');
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

Identity NameIdentity(const char *name)
{
    unsigned long long second = 0x84222325cbf29ce4ull;
    for (const unsigned char *at = (const unsigned char *)name + strlen(name); at != (const unsigned char *)name;)
        second = (second ^ *--at) * 1099511628211ull;
    return Identity{ NameHash(name, false), second };
}
