#include "name_hash.h"

unsigned long long NameHash(const char *name, bool foldCase)
{
    unsigned long long hash = 14695981039346656037ull;
    for (const unsigned char *at = (const unsigned char *)name; *at; at++) {
        unsigned char c = *at;
        if (foldCase && c >= 'a' && c <= 'z')
            c = (unsigned char)(c - 'a' + 'A');
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}
