// Linux: the modal message box, through SDL when a display is there, and
// as one line on standard output when there is none.
#include "platform_api.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <SDL.h>

static bool DisplayNamed()
{
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// SDL and the fifty libraries it needs are loaded only when a box is to be
// shown: a run with no display starts as fast as a plain C program.
static bool ShowWithSdl(LPCSTR text, LPCSTR caption)
{
    void *sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!sdl)
        return false;
    auto init = (decltype(&SDL_Init))dlsym(sdl, "SDL_Init");
    auto show = (decltype(&SDL_ShowSimpleMessageBox))dlsym(sdl, "SDL_ShowSimpleMessageBox");
    auto quit = (decltype(&SDL_Quit))dlsym(sdl, "SDL_Quit");
    bool shown = false;
    // Initialising video opens the display; without one SDL is not asked
    // to show anything, so it starts no helper program either.
    if (init && show && quit && init(SDL_INIT_VIDEO) == 0) {
        shown = show(0, caption, text, nullptr) == 0;
        quit();
    }
    return shown;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, unsigned int)
{
    if (DisplayNamed() && ShowWithSdl(text, caption))
        return IDOK;
    printf("%s: %s\n", caption, text);
    fflush(stdout);
    return IDOK;
}
