// Windows: the names Windows keeps for devices. "con.h", "NUL.lib" or
// "aux .h" name no file in any folder: they open the console, the null
// device or a port, so a kit file by such a name is never copied or
// deleted.
#ifndef LUMENAR_WINDOWS_DEVICE_NAMES_H
#define LUMENAR_WINDOWS_DEVICE_NAMES_H

#include <windows.h>

// Whether the last part of path (after its last backslash or slash) is a
// device's name: CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9 (also with the
// superscript digits 1-3), CONIN$ or CONOUT$, in any case, with any
// extension and any trailing dots and spaces.
bool IsDeviceName(const WCHAR *path);

#endif
