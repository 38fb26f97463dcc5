// The message box: its title comes from the command line, and the
// floating-point unit is in its initial state while the box runs.
#include "message_box.h"

#include <stdlib.h>
#include <string.h>

#include "platform_api.h"

#include "../common/characters.h"
#include "fpu_guard.h"

static const char fallbackCaption[] = "Error";

void BuildCaption(const char *commandLine, char *caption)
{
    // The scan starts behind a leading decimal number, if there is one.
    char *scanStart;
    strtol(commandLine, &scanStart, 10);

    const char *name = strrchr(scanStart, PATH_SEPARATOR_CHAR);
    name = name ? name + 1 : scanStart;

    // At most CAPTION_LENGTH bytes, cut before a character that would not
    // fit whole, so that the title never ends in half a character.
    size_t length = 0;
    while (name[length] != '\0') {
        size_t next = length + CharacterLength(name + length);
        if (next > CAPTION_LENGTH)
            break;
        length = next;
    }
    memcpy(caption, name, length);
    caption[length] = '\0';

    // A shell-started program's command line ends in its quoted path and a
    // space; at most one space and then one quote are dropped.
    if (length > 0 && caption[length - 1] == ' ')
        caption[--length] = '\0';
    if (length > 0 && caption[length - 1] == '"')
        caption[--length] = '\0';
    if (length == 0)
        strcpy(caption, fallbackCaption);
}

bool ShowMessageBox(const char *message)
{
    char captionBuffer[CAPTION_LENGTH + 1];
    const char *commandLine = GetCommandLineA();
    BuildCaption(commandLine ? commandLine : "", captionBuffer);

    SaveFpuState();
    // Only 0 is a failure, as the system documents it. Wine without a
    // display shows nothing and answers -1; the exit status then still
    // tells how the run went, as the tests under Wine rely on.
    int answer = MessageBoxA(NULL, message, captionBuffer, MB_OK);
    RestoreFpuState();
    return answer != 0;
}
