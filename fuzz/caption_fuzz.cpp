// Fuzzes the title rules: any command line gives a terminated title of 1 to
// 32 characters, never read or written out of bounds (the sanitizers watch).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../messages/message_box.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The command line is a terminated text held exactly, so that reading
    // past its end is caught.
    char *commandLine = (char *)malloc(size + 1);
    memcpy(commandLine, data, size);
    commandLine[size] = '\0';

    char caption[CAPTION_LENGTH + 1];
    memset(caption, 'x', sizeof caption);
    BuildCaption(commandLine, caption);
    size_t length = strnlen(caption, sizeof caption);
    if (length == 0 || length > CAPTION_LENGTH)
        abort();
    free(commandLine);
    return 0;
}
