// Windows: NtCreateFile, looked up at run time (the program imports nothing
// from ntdll), with a case-sensitive lookup.
#include "exact_names.h"

#include <winternl.h>

#include <string.h>

#include "folder_facts.h"
#include "long_paths.h"
#include "system_functions.h"

typedef NTSTATUS(NTAPI *CreateFunction)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

enum {
    OPTION_NON_DIRECTORY = 0x40,
    OPTION_SYNCHRONOUS = 0x20,
    OPTION_SEQUENTIAL = 0x4,
    OPTION_FOR_BACKUP = 0x4000,
    OPTION_OPEN_REPARSE_POINT = 0x200000,
};

static LazySystemFunction createFile = { L"ntdll.dll", "NtCreateFile", false, NULL };

// Wine reads the whole folder for a name that is not there, whatever the
// caller asks, except in its "\\?\unix\" names of Linux paths, which it
// takes as they are; so under Wine a folder's Linux name is used where it
// can be (folder_facts.cpp).
HANDLE OpenByExactName(const WCHAR *path, DWORD access, DWORD share, ExactOpen how, DWORD attributes,
                       bool lookAtLink)
{
    size_t length = wcslen(path);
    CreateFunction create = (CreateFunction)LookUp(&createFile);
    if (create == NULL || length < 4 || wcsncmp(path, L"\\\\?\\", 4) != 0 || length >= LONG_PATH_CAPACITY) {
        DWORD flags = lookAtLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
        return CreateFileW(path, access, share, NULL, how == EXACT_CREATE_NEW ? CREATE_NEW : OPEN_EXISTING,
                           attributes | flags, NULL);
    }
    // "\\?\C:\..." is "\??\C:\..." in the system's own names.
    WCHAR name[LONG_PATH_CAPACITY];
    DWORD folderLength = FolderLength(path);
    if (UnixFolderOf(path, name, LONG_PATH_CAPACITY) &&
        wcslen(name) + length - folderLength < LONG_PATH_CAPACITY) {
        wcscat(name, path + folderLength);
    } else {
        memcpy(name, path, (length + 1) * sizeof(WCHAR));
        name[1] = L'?';
    }
    USHORT bytes = (USHORT)(wcslen(name) * sizeof(WCHAR));
    UNICODE_STRING text = { bytes, (USHORT)(bytes + sizeof(WCHAR)), name };
    // By field: the 64-bit headers pad the structure with members of their own.
    OBJECT_ATTRIBUTES object = {};
    object.Length = sizeof object;
    object.ObjectName = &text;
    object.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK status = {};
    ULONG options = OPTION_NON_DIRECTORY | OPTION_SYNCHRONOUS | OPTION_SEQUENTIAL;
    if (lookAtLink)
        options |= OPTION_OPEN_REPARSE_POINT | OPTION_FOR_BACKUP;
    HANDLE file = INVALID_HANDLE_VALUE;
    NTSTATUS result = create(&file, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &object, &status, NULL,
                             attributes & 0xFFFF, share, how == EXACT_CREATE_NEW ? FILE_CREATE : FILE_OPEN,
                             options, NULL, 0);
    if (result < 0) {
        DWORD error = ErrorOfStatus(result);
        // As CreateFileW says it.
        if (how == EXACT_CREATE_NEW && error == ERROR_ALREADY_EXISTS)
            error = ERROR_FILE_EXISTS;
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}
