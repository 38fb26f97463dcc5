// Windows: the graphical subsystem's entry, which the run time's start-up
// calls; the installer's entry takes the same four values.
#include "platform_api.h"

#include "../../installer/install_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR arguments, int showState)
{
    return InstallMain(instance, previousInstance, arguments, showState);
}
