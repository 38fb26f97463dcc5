// The operating-system operations the installer core calls, as the Linux
// platform layer provides them. The Windows build has a header of the same
// name that includes the system's own declarations instead.
#ifndef LUMENAR_PLATFORM_API_H
#define LUMENAR_PLATFORM_API_H

#include <stdint.h>
#include <sys/stat.h>

typedef int BOOL;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *HANDLE;
typedef void *HWND;
typedef void *HINSTANCE;
typedef struct SecurityAttributes *LPSECURITY_ATTRIBUTES;

#define WINAPI
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define MB_OK 0x00000000u
#define IDOK 1
// Windows' error codes, as the layer sets them (last_error.cpp turns each
// errno into one of these).
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NO_MORE_FILES 18
#define ERROR_WRITE_PROTECT 19
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_DISK_FULL 112
#define ERROR_INVALID_NAME 123
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_FILE_TOO_LARGE 223
#define ERROR_FILE_INVALID 1006
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_IO_DEVICE 1117
#define ERROR_CANT_RESOLVE_FILENAME 1921
#define SW_SHOWDEFAULT 10
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define CP_UTF8 65001u

// The path separator of this platform, as a text and as a character.
#define PATH_SEPARATOR "/"
#define PATH_SEPARATOR_CHAR '/'

// One directory entry found by a search. The installer reads only the
// name and the attributes, so sizes and times are not filled in here.
typedef struct {
    DWORD dwFileAttributes;
    char cFileName[MAX_PATH];
} WIN32_FIND_DATAA;

// A kit file on its way into its folder: its copy, written whole but not
// yet under its final name, and what the copy saw of its source, which the
// delete checks. WriteCopy fills it; it is given up by DeleteCopiedSource
// or DropCopy. The core reads sourceName and size; the rest is the layer's.
typedef struct {
    char sourceName[MAX_PATH];
    unsigned long long size;
    char targetName[512];
    char temporary[600]; // its name in the target folder; empty while unnamed
    int folder;          // the target folder's held descriptor (held_folders.h)
    int targetFile;      // the unnamed copy's descriptor until it is named
    int pendingSlot;     // the temporary's place among those a signal removes
    bool named;          // under its final name
    bool targetFailed;   // WriteCopy failed on the target's side
    struct stat seen;    // the source as its copy began
} PENDING_COPY;

// How many copies a batch may hold: each unnamed copy is an open file, so
// a folder's batches hold as many as the open-file limit allows (see
// CopyBatchLimit), and copies under temporary names COPY_BATCH_TEMPORARIES.
enum { COPY_BATCH_FILES = 4096, COPY_BATCH_TEMPORARIES = 1024 };

DWORD GetCurrentDirectoryA(DWORD length, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *found);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA *found);
BOOL FindClose(HANDLE search);
LPSTR GetCommandLineA(void);
DWORD GetLastError(void);
void SetLastError(DWORD error);
// The system's text for an error code the layer set: the C library's
// message (strerror) for the errno behind it, in the user's language.
// Only FORMAT_MESSAGE_FROM_SYSTEM is understood; inserts and line widths
// do not arise in these messages. Returns the text's length, or 0 for a
// code the layer does not know.
DWORD FormatMessageA(DWORD flags, const void *source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     void *arguments);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, unsigned int style);

// The layer's own operations: the batched move, its failure codes, the
// kit folder's lock.
#include "../../common/layer_operations.h"

// Names and text. A name from a search never holds a separator; a backslash
// and a colon are ordinary characters here. Text is UTF-8: the code page
// answers as a Windows system set to UTF-8 does.
#define NAME_FORBIDDEN_CHARACTERS "/"
UINT GetACP(void);
BOOL IsDBCSLeadByte(BYTE byte);

#endif
