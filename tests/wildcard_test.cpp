// The pattern matcher, which decides on both platforms which found entries
// are the kit's.
#include <gtest/gtest.h>

#include "../common/wildcard.h"

TEST(Wildcard, MatchesLikeTheWindowsSearchOnOwnNames)
{
    struct MatchCase {
        const char *pattern;
        const char *name;
        bool matches;
    };
    static const MatchCase cases[] = {
        { "*.h", "lumenar.h", true },     { "*.h", "LUMENAR.H", true },   { "*.lib", "Core.Lib", true },
        { "*.h", ".h", true },            { "*.h", "a.b.h", true },       { "*.h", "a.hpp", false },
        { "*.h", "a.h.bak", false },      { "*.lib", "x.libx", false },   { "*.h", "h", false },
        { "?.h", "a.h", true },           { "?.h", "ab.h", false },       { "*", "", true },
        { "a*b*c", "aXbYbZc", true },     { "a*b*c", "aXbYbZ", false },   { "*.h", "..\\..\\x.h", true },
        { "*.H", "\xc3\x84.h", true },    { "\xc3\xa4.h", "\xc3\x84.h", false },
        // Names the Windows search finds only through their short aliases.
        { "*.lib", "notes.library", false }, { "*.lib", "x.libs", false }, { "*.lib", "NOTES~1.LIB", true },
    };
    for (const MatchCase &c : cases)
        EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}
