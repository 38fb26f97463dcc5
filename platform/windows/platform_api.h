// The operating-system operations the installer core calls: on Windows they
// are the system's own, from KERNEL32 and USER32, except for the few below
// that the layer provides itself under the system's names.
#ifndef LUMENAR_PLATFORM_API_H
#define LUMENAR_PLATFORM_API_H

#include <windows.h>

// The path separator of this platform, as a text and as a character.
#define PATH_SEPARATOR "\\"
#define PATH_SEPARATOR_CHAR '\\'

// Names that come through the code page exactly. The core calls these by
// the system's names; the layer's own versions (current_folder.cpp,
// find_files.cpp) ask the system in UTF-16 and convert without best fit,
// so a name is either the one on disk or marked with '?'. A search that gives a marked name leaves
// ERROR_NO_UNICODE_TRANSLATION as the last error, and any other name
// ERROR_SUCCESS, so that the core tells the mark from a '?' of the name's
// own (a Linux name under Wine). The current directory is refused when it
// does not convert exactly, or when it is the Windows or the system folder.
DWORD WINAPI LosslessGetCurrentDirectoryA(DWORD length, LPSTR buffer);
HANDLE WINAPI LosslessFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA record);
BOOL WINAPI LosslessFindNextFileA(HANDLE search, LPWIN32_FIND_DATAA record);
#define GetCurrentDirectoryA LosslessGetCurrentDirectoryA
#define FindFirstFileA LosslessFindFirstFileA
#define FindNextFileA LosslessFindNextFileA

// The kit's subfolders are made through "\\?\" paths (make_folder.cpp),
// which have no MAX_PATH limit.
BOOL WINAPI LongCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
#define CreateDirectoryA LongCreateDirectoryA

// The message box: the core calls it by the system's name; the layer's own
// version (message_box.cpp) fits the text to the screen, breaking long lines
// and shortening a name too long for a line in its middle, and then shows
// it with the system's MessageBoxA.
int WINAPI FittedMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
#define MessageBoxA FittedMessageBoxA

// Characters that no Windows file name holds: a found name with one of them
// is not used as a name.
#define NAME_FORBIDDEN_CHARACTERS "\\/:*?\"<>|"

// A kit file on its way into its folder: its copy, written whole under a
// temporary name but not yet under its final one, and what the copy saw of
// its source (held open), which the delete checks. WriteCopy fills it; it
// is given up by DeleteCopiedSource or DropCopy. The core reads sourceName
// and size; the rest is the layer's. Paths are "\\?\" paths (no MAX_PATH
// limit), 800 UTF-16 units at most.
typedef struct {
    char sourceName[MAX_PATH];
    unsigned long long size;
    WCHAR source[800];
    WCHAR target[800];
    WCHAR temporary[800];
    HANDLE entry;   // the source's entry, held from the copy to its delete
    HANDLE content; // what the bytes came from: the same, or a link's file
    BY_HANDLE_FILE_INFORMATION entryInfo, contentInfo;
    BY_HANDLE_FILE_INFORMATION copyInfo; // the copy itself, as written
    DWORD waited;   // milliseconds waited for other programs holding it
    BOOL durable;   // the copy's data is on the disk already
    BOOL underFinalName; // the temporary was renamed to the target
    BOOL targetFailed;   // WriteCopy failed on the target's side
} PENDING_COPY;

// How many copies a batch may hold.
enum { COPY_BATCH_FILES = 256 };

// The layer's own operations: the batched move, its failure codes, the
// kit folder's lock. A file another program holds for a moment (a virus
// scanner) is waited for, a few seconds at most.
#include "../../common/layer_operations.h"

#endif
