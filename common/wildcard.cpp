// The pattern matcher: the Linux search uses it to find entries, and the
// mover uses it on both platforms to keep only the entries whose own name
// matches.
#include "wildcard.h"

static unsigned char FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

// Greedy matching that backtracks only to the latest '*': every earlier
// star can then absorb no more than it could later, so the scan is linear
// per star and never exponential.
bool MatchesWildcard(const char *pattern, const char *name)
{
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || (*pattern && FoldCase(*pattern) == FoldCase(*name))) {
            pattern++;
            name++;
        } else if (starPattern) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}
