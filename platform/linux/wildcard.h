// Directory-search patterns: '*' matches any run of characters, '?' any one
// character, and letters match without regard to case.
#ifndef LUMENAR_WILDCARD_H
#define LUMENAR_WILDCARD_H

bool MatchesWildcard(const char *pattern, const char *name);

#endif
