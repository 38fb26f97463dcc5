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
    char temporary[600]; // empty while the copy is an unnamed file
    int target;          // the unnamed copy's descriptor until it is named
    int pendingSlot;     // the temporary's place among those a signal removes
    bool named;          // under its final name
    struct stat seen;    // the source as its copy began
} PENDING_COPY;

// How many copies a batch may hold: each unnamed copy is an open file.
enum { COPY_BATCH_FILES = 1024 };

DWORD GetCurrentDirectoryA(DWORD length, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *record);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA *record);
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

// Moving a batch of files: each copy is written (WriteCopy), then one flush
// makes every copy of the batch durable (FlushCopies), then each gets its
// final name (NameCopy), one flush makes the names durable (FlushFolder on
// the target folder), and only then is each source deleted
// (DeleteCopiedSource). A last FlushFolder on the kit folder makes the
// deletes durable. Not system operations but the platform layer's own; each
// fails with its reason in GetLastError.
//
// WriteCopy writes existingName's copy for newName without naming it and
// without waiting for the disk. It refuses a newName that may not be
// replaced (a folder, the source itself, a copy this run made). It fails
// with ERROR_DISK_FULL when space ran out; nothing is then left behind.
BOOL WriteCopy(LPCSTR existingName, LPCSTR newName, PENDING_COPY *copy);
// How many copies a batch into folder holds, at most COPY_BATCH_FILES.
DWORD CopyBatchLimit(LPCSTR folder);
// True once the data of every copy of the batch is on the disk.
BOOL FlushCopies(PENDING_COPY *copies, DWORD count);
// Puts a durable copy under its final name, replacing an older file there;
// newName holds the older file or the whole copy, never anything else. On
// failure the copy is dropped.
BOOL NameCopy(PENDING_COPY *copy);
// True once the names given and removed in folder so far are on the disk.
BOOL FlushFolder(LPCSTR folder);
// Deletes the copied source, only while its name still leads to the file
// that was copied, unchanged; the record is given up either way.
BOOL DeleteCopiedSource(PENDING_COPY *copy);
// Gives up a move: a copy not yet named is removed, what was held is let
// go; a named copy stays. The last error is left as it was.
void DropCopy(PENDING_COPY *copy);

// The program's own reasons for a failed move, where no system code says
// it: codes with bit 29 set, which Windows leaves to applications, so that
// no system code is taken for one.
#define LUMENAR_ERROR_COPIED_THIS_RUN 0x20000001u  // a copy this run made has the target's name
#define LUMENAR_ERROR_TARGET_IS_SOURCE 0x20000002u // the target is the source itself
#define LUMENAR_ERROR_NOT_A_FILE 0x20000003u       // a FIFO, a device, a folder

// Names and text. A name from a search never holds a separator; a backslash
// and a colon are ordinary characters here. Text is UTF-8: the code page
// answers as a Windows system set to UTF-8 does.
#define NAME_FORBIDDEN_CHARACTERS "/"
UINT GetACP(void);
BOOL IsDBCSLeadByte(BYTE byte);
// Not a system operation but the platform layer's own: one installer at a
// time in a kit folder. The lock waits until no other run holds it; when it
// cannot be had at all, the run goes on without it.
void LockKitFolder(LPCSTR folder);
void UnlockKitFolder(void);

#endif
