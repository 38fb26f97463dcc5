// Linux: the modal message box, through SDL when a display is there, and
// as one line on standard output when there is none.
#include "platform_api.h"

#include <stdio.h>
#include <stdlib.h>

#include <SDL.h>

static bool DisplayNamed()
{
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, unsigned int)
{
    // Initialising video opens the display; without one SDL is not asked
    // to show anything, so it starts no helper program either.
    if (DisplayNamed() && SDL_Init(SDL_INIT_VIDEO) == 0) {
        int shown = SDL_ShowSimpleMessageBox(0, caption, text, nullptr);
        SDL_Quit();
        if (shown == 0)
            return IDOK;
    }
    printf("%s: %s\n", caption, text);
    fflush(stdout);
    return IDOK;
}
