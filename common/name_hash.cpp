#include "name_hash.h"

#include <string.h>

#include "identity_set.h"

unsigned long long Fnv1a(const void *bytes, size_t length)
{
    unsigned long long hash = FNV_START;
    for (size_t i = 0; i < length; i++)
        hash = FnvByte(hash, ((const unsigned char *)bytes)[i]);
    return hash;
}

unsigned long long NameHash(const char *name, bool foldCase)
{
    unsigned long long hash = FNV_START;
    for (const unsigned char *at = (const unsigned char *)name; *at; at++) {
        unsigned char c = *at;
        if (foldCase && c >= 'a' && c <= 'z')
            c = (unsigned char)(c - 'a' + 'A');
        hash = FnvByte(hash, c);
    }
    return hash;
}

Identity NameIdentity(const char *name)
{
    unsigned long long second = 0x84222325cbf29ce4ull;
    for (const unsigned char *at = (const unsigned char *)name + strlen(name); at != (const unsigned char *)name;)
        second = FnvByte(second, *--at);
    return Identity{ NameHash(name, false), second };
}
