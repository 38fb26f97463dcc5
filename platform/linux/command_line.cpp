// Linux: the command line, as one text made once from the arguments.
#include "platform_api.h"

#include <stdlib.h>
#include <string.h>

#include "command_line.h"

// Until SetCommandLine succeeds, GetCommandLineA returns this empty text, never null.
static char emptyCommandLine[1];
static char *commandLine = emptyCommandLine;

char *SetCommandLine(int argc, char **argv)
{
    size_t length = 0;
    for (int i = 0; i < argc; i++)
        length += strlen(argv[i]) + 1;
    // The extra byte leaves room for the terminator even when argc is 0.
    char *joined = (char *)malloc(length + 1);
    if (!joined)
        return commandLine;
    char *end = joined;
    *end = '\0';
    char *arguments = joined;
    for (int i = 0; i < argc; i++) {
        if (i > 0)
            *end++ = ' ';
        size_t part = strlen(argv[i]);
        memcpy(end, argv[i], part + 1);
        end += part;
        // Steps over the separating space only when another argument follows: for "a" and "b" the
        // result points at "b", for "a" alone at the terminator.
        if (i == 0)
            arguments = end + (argc > 1);
    }
    commandLine = joined;
    return arguments;
}

LPSTR GetCommandLineA(void)
{
    return commandLine;
}
