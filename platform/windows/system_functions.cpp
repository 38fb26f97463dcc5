// Windows: system functions looked up by name. A test build links a
// stand-in of this file (the same functions) to hand the layer functions
// of its own, such as a recording NtFlushBuffersFileEx where Wine has none.
#include "system_functions.h"

SystemFunction FindSystemFunction(const wchar_t *library, const char *name)
{
    HMODULE module = GetModuleHandleW(library);
    return module ? (SystemFunction)GetProcAddress(module, name) : NULL;
}

SystemFunction LookUp(LazySystemFunction *lazy)
{
    if (!lazy->looked) {
        lazy->looked = true;
        lazy->function = FindSystemFunction(lazy->library, lazy->name);
    }
    return lazy->function;
}
