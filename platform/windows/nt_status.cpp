// Windows: the Windows error code of an NT status, by ntdll's own table.
#include "system_functions.h"

DWORD ErrorOfStatus(LONG status)
{
    typedef ULONG(NTAPI * StatusToErrorFunction)(LONG);
    static LazySystemFunction statusToError = { L"ntdll.dll", "RtlNtStatusToDosError", false, NULL };
    StatusToErrorFunction function = (StatusToErrorFunction)LookUp(&statusToError);
    // Every Windows has it; without it a failure still reads as one.
    return function ? function(status) : ERROR_GEN_FAILURE;
}
