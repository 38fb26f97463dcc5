// Fuzzes the pattern matcher that the mover and the Linux search share. For
// the installer's own patterns it must agree with fnmatch ignoring case; for
// any pattern it must neither crash nor read out of bounds.
#include <fnmatch.h>
#include <initializer_list>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../common/wildcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte chooses where the input splits into pattern and name.
    if (size == 0)
        return 0;
    size_t split = 1 + data[0] % size;
    char *pattern = strndup((const char *)data + 1, split - 1);
    char *name = strndup((const char *)data + split, size - split);

    MatchesWildcard(pattern, name);
    for (const char *kitPattern : { "*.h", "*.lib" }) {
        bool expected = fnmatch(kitPattern, name, FNM_CASEFOLD) == 0;
        if (MatchesWildcard(kitPattern, name) != expected)
            abort();
    }
    free(pattern);
    free(name);
    return 0;
}
