// Directory-search patterns: '*' matches any run of characters, '?' any one
// character (one byte), and the letters A to Z match without regard to case;
// every other byte matches only itself.
#ifndef LUMENAR_WILDCARD_H
#define LUMENAR_WILDCARD_H

bool MatchesWildcard(const char *pattern, const char *name);

#endif
