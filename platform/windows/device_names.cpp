// Windows: the names Windows keeps for devices. The system takes a name's
// part before its first dot (or colon), less trailing spaces, as the
// device's name, so "con.tar.gz" and "nul  .h" are devices too.
#include "device_names.h"

#include <wchar.h>

bool IsDeviceName(const WCHAR *path)
{
    const WCHAR *name = path;
    for (const WCHAR *unit = path; *unit; unit++)
        if (*unit == L'\\' || *unit == L'/')
            name = unit + 1;
    size_t length = 0;
    while (name[length] && name[length] != L'.' && name[length] != L':')
        length++;
    while (length > 0 && name[length - 1] == L' ')
        length--;
    static const WCHAR *const devices[] = { L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$" };
    for (const WCHAR *device : devices)
        if (length == wcslen(device) && _wcsnicmp(name, device, length) == 0)
            return true;
    // COM and LPT with one digit, or a superscript one, two or three.
    if (length != 4 || (_wcsnicmp(name, L"COM", 3) != 0 && _wcsnicmp(name, L"LPT", 3) != 0))
        return false;
    WCHAR digit = name[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}
