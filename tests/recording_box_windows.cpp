// The core calls the system's functions through the import table's
// pointers. Giving those pointers here, aimed at the recording stand-ins,
// keeps the linker from pulling the real functions from the import
// libraries, exactly as a stand-in object replaces a platform file on Linux.
#include "import_slot.h"
#include "platform_api.h"

extern "C" {
extern void *const importedMessageBoxA __asm__(IMPORT_SLOT(MessageBoxA, 16));
extern void *const importedGetCommandLineA __asm__(IMPORT_SLOT(GetCommandLineA, 0));
void *const importedMessageBoxA = (void *)&MessageBoxA;
void *const importedGetCommandLineA = (void *)&GetCommandLineA;
}
