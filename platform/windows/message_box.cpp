// Windows: the message box, its text fitted to the screen. The system's box
// breaks lines at spaces but widens itself for a word longer than a line,
// such as a long file name, until it runs off the screen: such a word is
// shortened, and the lines are left for the system to break.
#include "platform_api.h"

#include "../../common/box_text.h"

// The system's own function, which platform_api.h names this one for.
#undef MessageBoxA

int WINAPI FittedMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style)
{
    static char boxed[16384];
    FitTextToBox(text, boxed, sizeof boxed, false);
    return MessageBoxA(owner, boxed, caption, style);
}
