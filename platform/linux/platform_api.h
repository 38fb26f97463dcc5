// The operating-system operations the installer core calls, as the Linux
// platform layer provides them. The Windows build has a header of the same
// name that includes the system's own declarations instead.
#ifndef LUMENAR_PLATFORM_API_H
#define LUMENAR_PLATFORM_API_H

#include <stdint.h>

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
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NO_MORE_FILES 18
#define ERROR_READ_FAULT 30
#define SW_SHOWDEFAULT 10
#define CP_UTF8 65001u

// The path separator of this platform, as a text and as a character.
#define PATH_SEPARATOR "/"
#define PATH_SEPARATOR_CHAR '/'

// One directory entry found by a search. The installer reads only the
// name and the attributes, so sizes and times are not filled in here.
typedef struct {
    DWORD dwFileAttributes;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
} WIN32_FIND_DATAA;

DWORD GetCurrentDirectoryA(DWORD length, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA *record);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA *record);
BOOL FindClose(HANDLE search);
BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
BOOL DeleteFileA(LPCSTR name);
LPSTR GetCommandLineA(void);
DWORD GetLastError(void);
void SetLastError(DWORD error);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, unsigned int style);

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
