// Windows: file identity. GetFileInformationByHandle also asks for the
// volume's serial number, which under Wine is a request to its mount
// manager each time; so the index is asked of the file system alone and the
// serial number once a folder (folder_facts.cpp).
#include "file_identity.h"

#include <string.h>

#include "folder_facts.h"
#include "long_paths.h"
#include "system_functions.h"

bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool Unchanged(const BY_HANDLE_FILE_INFORMATION &before, const BY_HANDLE_FILE_INFORMATION &now)
{
    return SameFile(before, now) && before.nFileSizeHigh == now.nFileSizeHigh &&
           before.nFileSizeLow == now.nFileSizeLow &&
           CompareFileTime(&before.ftLastWriteTime, &now.ftLastWriteTime) == 0;
}

// Whether a file held open since before is as it was: its size and
// last-write time, which are all that can change under the same handle.
// Asked without the volume's serial number, which under Wine is a request
// to its mount manager each time.
bool StillAsBefore(HANDLE file, const BY_HANDLE_FILE_INFORMATION &before)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        BY_HANDLE_FILE_INFORMATION now;
        return GetFileInformationByHandle(file, &now) && Unchanged(before, now);
    }
    ULONGLONG size = (ULONGLONG)before.nFileSizeHigh << 32 | before.nFileSizeLow;
    ULONGLONG written = (ULONGLONG)before.ftLastWriteTime.dwHighDateTime << 32 | before.ftLastWriteTime.dwLowDateTime;
    return (ULONGLONG)standard.EndOfFile.QuadPart == size && (ULONGLONG)basic.LastWriteTime.QuadPart == written;
}

// A file's index, asked of the file system alone (NtQueryInformationFile's
// FileInternalInformation), without the volume's serial number that
// GetFileInformationByHandle asks too; false where it cannot be asked.
typedef LONG(NTAPI *QueryFileFunction)(HANDLE, IoStatus *, PVOID, ULONG, ULONG);
enum { FILE_INTERNAL_INFORMATION = 6 };

static bool FileIndexOf(HANDLE file, DWORD *high, DWORD *low)
{
    static LazySystemFunction queryFile = { L"ntdll.dll", "NtQueryInformationFile", false, NULL };
    QueryFileFunction query = (QueryFileFunction)LookUp(&queryFile);
    LARGE_INTEGER index;
    IoStatus status = {};
    if (query == NULL || query(file, &status, &index, sizeof index, FILE_INTERNAL_INFORMATION) < 0)
        return false;
    *high = (DWORD)((ULONGLONG)index.QuadPart >> 32);
    *low = (DWORD)index.QuadPart;
    return true;
}

// Opens the entry under a name only to look at it: no sharing conflicts,
// and a link is looked at itself.
HANDLE OpenToLookAt(const WCHAR *name)
{
    return CreateFileW(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// What an entry of a folder is: attributes, times, size and links from the
// file system, its file index, and the folder's volume serial number;
// where those cannot be had this way, the whole record.
bool EntryInfo(HANDLE file, const WCHAR *path, BY_HANDLE_FILE_INFORMATION *info)
{
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    memset(info, 0, sizeof *info);
    if (!FolderSerialOf(path, &info->dwVolumeSerialNumber) ||
        !FileIndexOf(file, &info->nFileIndexHigh, &info->nFileIndexLow) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return GetFileInformationByHandle(file, info);
    info->dwFileAttributes = basic.FileAttributes;
    info->ftCreationTime.dwLowDateTime = (DWORD)basic.CreationTime.QuadPart;
    info->ftCreationTime.dwHighDateTime = (DWORD)((ULONGLONG)basic.CreationTime.QuadPart >> 32);
    info->ftLastAccessTime.dwLowDateTime = (DWORD)basic.LastAccessTime.QuadPart;
    info->ftLastAccessTime.dwHighDateTime = (DWORD)((ULONGLONG)basic.LastAccessTime.QuadPart >> 32);
    info->ftLastWriteTime.dwLowDateTime = (DWORD)basic.LastWriteTime.QuadPart;
    info->ftLastWriteTime.dwHighDateTime = (DWORD)((ULONGLONG)basic.LastWriteTime.QuadPart >> 32);
    info->nFileSizeLow = (DWORD)standard.EndOfFile.QuadPart;
    info->nFileSizeHigh = (DWORD)((ULONGLONG)standard.EndOfFile.QuadPart >> 32);
    info->nNumberOfLinks = standard.NumberOfLinks;
    return true;
}

// A folder's identity: its volume's serial number and its file index.
struct FolderIdentity {
    DWORD serial, indexHigh, indexLow;
};

// The identity of the folder of path (a "\\?\" path of an entry), as the
// folder's path leads to it now; false when it cannot be had.
static bool FolderIdentityOf(const WCHAR *path, FolderIdentity *identity)
{
    WCHAR folder[LONG_PATH_CAPACITY];
    DWORD length = FolderLength(path);
    if (length == 0 || length + 1 >= LONG_PATH_CAPACITY)
        return false;
    memcpy(folder, path, length * sizeof(WCHAR));
    if (path[length - 1] == L':')
        folder[length++] = L'\\'; // a drive's root, not the drive itself
    folder[length] = L'\0';
    HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = FileIndexOf(handle, &identity->indexHigh, &identity->indexLow) &&
                 FolderSerialOf(path, &identity->serial);
    if (!known && GetFileInformationByHandle(handle, &info)) {
        known = true;
        identity->serial = info.dwVolumeSerialNumber;
        identity->indexHigh = info.nFileIndexHigh;
        identity->indexLow = info.nFileIndexLow;
    }
    CloseHandle(handle);
    return known;
}

// The identity of the folder of the entries last asked about (the kit
// folder, in a run), learned once for its path.
static WCHAR knownFolder[LONG_PATH_CAPACITY];
static FolderIdentity knownIdentity;

static bool OwnFolderIdentityOf(const WCHAR *path, FolderIdentity *identity)
{
    DWORD length = FolderLength(path);
    if (length == 0 || length >= LONG_PATH_CAPACITY)
        return false;
    if (wcsncmp(knownFolder, path, length) != 0 || knownFolder[length] != L'\0') {
        knownFolder[0] = L'\0';
        if (!FolderIdentityOf(path, &knownIdentity))
            return false;
        memcpy(knownFolder, path, length * sizeof(WCHAR));
        knownFolder[length] = L'\0';
    }
    *identity = knownIdentity;
    return true;
}

// The system's final path of file, as a "\\?\" path. Wine 8's
// GetFinalPathNameByHandleW fails for a path longer than MAX_PATH (its own
// buffer is that long); there the name is asked of NtQueryObject, which
// under Wine gives the file's path in the system's own form ("\??\C:\...").
typedef LONG(NTAPI *QueryObjectFunction)(HANDLE, ULONG, PVOID, ULONG, PULONG);
enum { OBJECT_NAME_CLASS = 1 };

// The answer's head, a counted string (UNICODE_STRING), its text after it.
struct ObjectName {
    USHORT length, capacity;
    WCHAR *text;
};

static bool FinalNameOf(HANDLE file, WCHAR *named)
{
    DWORD length = GetFinalPathNameByHandleW(file, named, LONG_PATH_CAPACITY, FILE_NAME_NORMALIZED);
    if (length != 0 && length < LONG_PATH_CAPACITY)
        return true;
    static LazySystemFunction queryObject = { L"ntdll.dll", "NtQueryObject", false, NULL };
    QueryObjectFunction query = (QueryObjectFunction)LookUp(&queryObject);
    static union {
        ObjectName name;
        WCHAR room[LONG_PATH_CAPACITY + 16];
    } answer;
    ULONG got = 0;
    if (query == NULL || query(file, OBJECT_NAME_CLASS, &answer, sizeof answer, &got) < 0)
        return false;
    size_t units = answer.name.length / sizeof(WCHAR);
    if (units < 4 || units >= LONG_PATH_CAPACITY || wcsncmp(answer.name.text, L"\\??\\", 4) != 0)
        return false;
    memcpy(named, answer.name.text, units * sizeof(WCHAR));
    named[units] = L'\0';
    named[1] = L'\\';
    return true;
}

// The name the handle gives is the system's final path of its file. Where
// it is path itself, nothing was followed; otherwise (path's folder reached
// through a junction, or written in another case) its folder must be
// path's folder, by identity, under the same last name.
bool NamesEntryItself(HANDLE file, const WCHAR *path)
{
    WCHAR named[LONG_PATH_CAPACITY];
    if (!FinalNameOf(file, named))
        return false;
    if (wcscmp(named, path) == 0)
        return true;
    FolderIdentity own, found;
    return wcscmp(path + FolderLength(path), named + FolderLength(named)) == 0 && OwnFolderIdentityOf(path, &own) &&
           FolderIdentityOf(named, &found) && own.serial == found.serial && own.indexHigh == found.indexHigh &&
           own.indexLow == found.indexLow;
}

bool NameIsItself(const WCHAR *path)
{
    HANDLE file = OpenToLookAt(path);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    bool itself = NamesEntryItself(file, path);
    CloseHandle(file);
    return itself;
}
