// Linux: the modal message box, through SDL when a display is there, and
// as one line on standard output when there is none.
#include "platform_api.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../common/box_text.h"
#include "../../common/characters.h"

// The three SDL 2 functions used here, as its public C interface declares
// them (Uint32 is a 32-bit unsigned integer; the window may be null). They
// are declared here rather than taken from SDL's header, so that building
// needs no SDL package on any processor.
typedef int SdlInit(uint32_t flags);
typedef int SdlShowSimpleMessageBox(uint32_t flags, const char *title, const char *message, void *window);
typedef void SdlQuit(void);
static const uint32_t sdlInitVideo = 0x00000020u;

static bool DisplayNamed()
{
    const char *x11 = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// SDL and the fifty libraries it needs are loaded only when a box is to be
// shown: a run with no display starts as fast as a plain C program. SDL's
// box breaks no line itself, so the text is fitted to it first.
static bool ShowWithSdl(LPCSTR text, LPCSTR caption)
{
    static char boxed[16384];
    FitTextToBox(text, boxed, sizeof boxed, true);
    void *sdl = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!sdl)
        return false;
    auto init = (SdlInit *)dlsym(sdl, "SDL_Init");
    auto show = (SdlShowSimpleMessageBox *)dlsym(sdl, "SDL_ShowSimpleMessageBox");
    auto quit = (SdlQuit *)dlsym(sdl, "SDL_Quit");
    bool shown = false;
    // Initialising video opens the display; without one SDL is not asked
    // to show anything, so it starts no helper program either.
    if (init && show && quit && init(sdlInitVideo) == 0) {
        shown = show(0, caption, boxed, nullptr) == 0;
        quit();
    }
    return shown;
}

// The headless line keeps the text whole, as it was given, since a line
// on standard output has no width to fit. It starts with the title, escaped as the report escapes
// names, so that an argument holding a line break or a terminal control
// cannot split the line or drive the terminal. A line that could not be
// written (a full disk, standard output closed) is said on standard error,
// and the box counts as not shown, as a failed box on Windows.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, unsigned int)
{
    if (DisplayNamed() && ShowWithSdl(text, caption))
        return IDOK;
    static char title[256 * ESCAPED_BYTES_PER_BYTE + 1];
    char shortTitle[256];
    snprintf(shortTitle, sizeof shortTitle, "%s", caption);
    EscapeText(shortTitle, title);
    errno = 0;
    bool written = printf("%s: %s\n", title, text) >= 0;
    written = fflush(stdout) == 0 && written && !ferror(stdout);
    if (written)
        return IDOK;
    int error = errno;
    fprintf(stderr, "%s: the message could not be written to standard output: %s\n", title,
            error ? strerror(error) : "error");
    return 0;
}
