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

// A function looked up once, at its first use: a static record of the
// library and the name, whose function LookUp gives (null when missing).
struct LazySystemFunction {
    const wchar_t *library;
    const char *name;
    bool looked;
    SystemFunction function;
};
SystemFunction LookUp(LazySystemFunction *lazy);

// The status block NT's file functions fill: the status, and a number
// some of them give.
struct IoStatus {
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};

// The Windows error code for an NT status, as the system maps it
// (nt_status.cpp).
DWORD ErrorOfStatus(LONG status);

#endif
