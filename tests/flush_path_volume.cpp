// A build of the program for the Wine order test that meets a Windows
// volume instead of Wine's: every folder's volume names the file system
// that LUMENAR_TEST_VOLUME gives ("NTFS", "FAT32", ...), as a fixed disk,
// and Wine's Linux names are hidden, as on Windows, where they are
// missing. NtFlushBuffersFileEx, which Wine 8 lacks, is answered by one
// that writes the file out through ntdll's NtFlushBuffersFile, which the
// relay trace shows. This object takes the place of the layer's search
// for system functions (find_system_function.cpp), and of the import
// table's slots for the volume's answers.
#include <windows.h>

#include <string.h>
#include <wchar.h>

#include "import_slot.h"

#include "../platform/windows/system_functions.h"

static WCHAR fileSystem[32];

static FARPROC Kernel32Function(const char *name)
{
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

// The file system's name, read once; empty: the system answers.
static const WCHAR *StoodInFileSystem()
{
    static bool read;
    if (!read) {
        read = true;
        DWORD length = GetEnvironmentVariableW(L"LUMENAR_TEST_VOLUME", fileSystem, 32);
        if (length == 0 || length >= 32)
            fileSystem[0] = L'\0';
    }
    return fileSystem;
}

static BOOL Answer(LPWSTR name, DWORD capacity)
{
    if (name == NULL || wcslen(fileSystem) >= capacity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wcscpy(name, fileSystem);
    return TRUE;
}

static BOOL WINAPI VolumeByHandle(HANDLE file, LPWSTR label, DWORD labelCapacity, LPDWORD serial, LPDWORD longest,
                                  LPDWORD flags, LPWSTR name, DWORD capacity)
{
    typedef BOOL(WINAPI * Function)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    static Function system = (Function)(void *)Kernel32Function("GetVolumeInformationByHandleW");
    if (!StoodInFileSystem()[0])
        return system(file, label, labelCapacity, serial, longest, flags, name, capacity);
    return Answer(name, capacity);
}

static BOOL WINAPI VolumeByRoot(LPCWSTR root, LPWSTR label, DWORD labelCapacity, LPDWORD serial, LPDWORD longest,
                                LPDWORD flags, LPWSTR name, DWORD capacity)
{
    typedef BOOL(WINAPI * Function)(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    static Function system = (Function)(void *)Kernel32Function("GetVolumeInformationW");
    if (!StoodInFileSystem()[0])
        return system(root, label, labelCapacity, serial, longest, flags, name, capacity);
    return Answer(name, capacity);
}

static UINT WINAPI DriveType(LPCWSTR root)
{
    typedef UINT(WINAPI * Function)(LPCWSTR);
    static Function system = (Function)(void *)Kernel32Function("GetDriveTypeW");
    return StoodInFileSystem()[0] ? DRIVE_FIXED : system(root);
}

extern "C" {
extern void *const importedGetVolumeInformationByHandleW __asm__(IMPORT_SLOT(GetVolumeInformationByHandleW, 32));
extern void *const importedGetVolumeInformationW __asm__(IMPORT_SLOT(GetVolumeInformationW, 32));
extern void *const importedGetDriveTypeW __asm__(IMPORT_SLOT(GetDriveTypeW, 4));
void *const importedGetVolumeInformationByHandleW = (void *)&VolumeByHandle;
void *const importedGetVolumeInformationW = (void *)&VolumeByRoot;
void *const importedGetDriveTypeW = (void *)&DriveType;
}

typedef LONG(NTAPI *FlushFunction)(HANDLE, IoStatus *);

static LONG NTAPI WriteOutThroughFlush(HANDLE file, ULONG, PVOID, ULONG, IoStatus *status)
{
    static FlushFunction flush =
        (FlushFunction)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtFlushBuffersFile");
    return flush ? flush(file, status) : (LONG)0xC0000002; // STATUS_NOT_IMPLEMENTED
}

SystemFunction FindSystemFunction(const wchar_t *library, const char *name)
{
    if (StoodInFileSystem()[0] && strcmp(name, "NtFlushBuffersFileEx") == 0)
        return (SystemFunction)&WriteOutThroughFlush;
    if (StoodInFileSystem()[0] && strcmp(name, "wine_get_unix_file_name") == 0)
        return NULL;
    HMODULE module = GetModuleHandleW(library);
    return module ? (SystemFunction)GetProcAddress(module, name) : NULL;
}
