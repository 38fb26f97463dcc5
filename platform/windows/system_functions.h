// Windows: the few system functions the program looks up by name at run
// time instead of importing them: ntdll's (the program imports nothing
// from ntdll) and those only some systems have (NtFlushBuffersFileEx from
// Windows 8 on, Wine's wine_get_unix_file_name).
#ifndef LUMENAR_WINDOWS_SYSTEM_FUNCTIONS_H
#define LUMENAR_WINDOWS_SYSTEM_FUNCTIONS_H

#include <windows.h>

// A function pointer of no particular type, which converts to any
// function type; null when the library or the function is not there.
typedef void (*SystemFunction)(void);
SystemFunction FindSystemFunction(const wchar_t *library, const char *name);

// The Windows error code for an NT status, as the system maps it.
DWORD ErrorOfStatus(LONG status);

#endif
