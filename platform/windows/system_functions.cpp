// Windows: system functions looked up by name, and the NT status's
// error code.
#include "system_functions.h"

SystemFunction FindSystemFunction(const wchar_t *library, const char *name)
{
    HMODULE module = GetModuleHandleW(library);
    return module ? (SystemFunction)GetProcAddress(module, name) : NULL;
}

DWORD ErrorOfStatus(LONG status)
{
    typedef ULONG(NTAPI * StatusToErrorFunction)(LONG);
    static StatusToErrorFunction statusToError;
    static bool looked;
    if (!looked) {
        looked = true;
        statusToError = (StatusToErrorFunction)FindSystemFunction(L"ntdll.dll", "RtlNtStatusToDosError");
    }
    // Every Windows has it; without it a failure still reads as one.
    return statusToError ? statusToError(status) : ERROR_GEN_FAILURE;
}
