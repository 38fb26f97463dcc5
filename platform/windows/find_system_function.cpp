// Windows: a system function found by name in a library the program has
// loaded. A test build links a stand-in of this file (the same function) to
// hand the layer functions of its own, such as a recording
// NtFlushBuffersFileEx where Wine has none.
#include "system_functions.h"

SystemFunction FindSystemFunction(const wchar_t *library, const char *name)
{
    HMODULE module = GetModuleHandleW(library);
    return module ? (SystemFunction)GetProcAddress(module, name) : NULL;
}
