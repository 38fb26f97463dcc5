// Linux: the run time's start-up, which calls the installer's entry.
#include "platform_api.h"

#include "command_line.h"
#include "../../installer/install_main.h"

int main(int argc, char **argv)
{
    char *arguments = SetCommandLine(argc, argv);
    return InstallMain(nullptr, nullptr, arguments, SW_SHOWDEFAULT);
}
