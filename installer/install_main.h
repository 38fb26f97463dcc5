// The installer's entry, called once by the run time's start-up.
#ifndef LUMENAR_INSTALL_MAIN_H
#define LUMENAR_INSTALL_MAIN_H

#include "platform_api.h"

int WINAPI InstallMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR arguments, int showState);

#endif
