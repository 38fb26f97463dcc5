// A stand-in for the layer's search for system functions by name
// (find_system_function.cpp), linked into the flush-path test in its place;
// the layer's lazy lookup goes through it. NtFlushBuffersFileEx,
// which Wine lacks, is answered by a function of the same signature that
// records each call and flushes the file with FlushFileBuffers, or fails
// where the test asks it to; Wine's wine_get_unix_file_name, by one that
// answers nothing while the test hides Wine's Linux names; every other
// function is the system's.
#include "flush_path_stand_in.h"

#include <string.h>

#include "../platform/windows/system_functions.h"

std::vector<FlushEvent> flushEvents;
int failDataFlushAt;
bool hideUnixNames;

std::string FileNameOf(HANDLE file)
{
    WCHAR path[1024];
    DWORD length = GetFinalPathNameByHandleW(file, path, 1024, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= 1024)
        return "?";
    const WCHAR *name = wcsrchr(path, L'\\');
    name = name ? name + 1 : path;
    char narrow[1024];
    WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, NULL, NULL);
    return narrow;
}

BOOL(WINAPI *systemFlushFileBuffers)(HANDLE) =
    (BOOL(WINAPI *)(HANDLE))(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "FlushFileBuffers");

static LONG NTAPI RecordingFlushBuffersFileEx(HANDLE file, ULONG flags, PVOID, ULONG, IoStatus *status)
{
    int call = 0;
    for (const FlushEvent &event : flushEvents)
        call += event.kind == FLUSH_DATA;
    flushEvents.push_back({ FLUSH_DATA, FileNameOf(file), flags, "" });
    if (call + 1 == failDataFlushAt)
        return (LONG)0xC0000185; // STATUS_IO_DEVICE_ERROR
    if (!systemFlushFileBuffers(file))
        return (LONG)0xC0000185;
    status->status = 0;
    status->information = 0;
    return 0;
}

typedef char *(CDECL *UnixNameFunction)(LPCWSTR);
static UnixNameFunction systemUnixName =
    (UnixNameFunction)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");

static char *CDECL HidingUnixName(LPCWSTR path)
{
    return hideUnixNames ? NULL : systemUnixName(path);
}

SystemFunction FindSystemFunction(const wchar_t *library, const char *name)
{
    if (strcmp(name, "NtFlushBuffersFileEx") == 0)
        return (SystemFunction)&RecordingFlushBuffersFileEx;
    if (strcmp(name, "wine_get_unix_file_name") == 0 && systemUnixName != NULL)
        return (SystemFunction)&HidingUnixName;
    HMODULE module = GetModuleHandleW(library);
    return module ? (SystemFunction)GetProcAddress(module, name) : NULL;
}
