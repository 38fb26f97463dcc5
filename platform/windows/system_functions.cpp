// Windows: system functions looked up once, at their first use, through
// FindSystemFunction (find_system_function.cpp, or a test's stand-in).
#include "system_functions.h"

SystemFunction LookUp(LazySystemFunction *lazy)
{
    if (!lazy->looked) {
        lazy->looked = true;
        lazy->function = FindSystemFunction(lazy->library, lazy->name);
    }
    return lazy->function;
}
