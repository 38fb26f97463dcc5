// The linker's name for a function's slot in the import table, which a test
// defines to aim the program's calls at its stand-in. A 32-bit stdcall name
// carries a leading underscore and the size of its arguments; a 64-bit name
// is the function's own.
#pragma once

#ifdef _WIN64
#define IMPORT_SLOT(function, argument_bytes) "__imp_" #function
#else
#define IMPORT_SLOT(function, argument_bytes) "__imp__" #function "@" #argument_bytes
#endif
