// Windows: small whole files read, written durably, compared and removed,
// for the record of a batch's deletes and the run that checks it. Through
// "\\?\" paths, as the rest of the layer's file operations.
#include "platform_api.h"

#include <string.h>

#include "file_identity.h"
#include "long_paths.h"

static const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle, keeping the last error of the failure before it.
static BOOL CloseAfter(HANDLE file, BOOL ok)
{
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok)
        SetLastError(error);
    return ok;
}

BOOL WriteWholeFile(LPCSTR path, const void *bytes, DWORD length)
{
    WCHAR wide[LONG_PATH_CAPACITY];
    if (!LongPathOf(path, wide, LONG_PATH_CAPACITY))
        return 0;
    // Made anew: an older file is removed first, since some file systems
    // under Wine (fusefat) garble a file written over in place. Hidden,
    // since the user has no use for it. An older entry whose change or
    // delete would reach another file (a Linux link under Wine) is left
    // alone: LUMENAR_ERROR_LINK.
    if (!NameIsItself(wide)) {
        SetLastError(LUMENAR_ERROR_LINK);
        return 0;
    }
    SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileW(wide) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return 0;
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes, length, &written, NULL);
    if (ok && written != length) {
        SetLastError(ERROR_DISK_FULL);
        ok = 0;
    }
    ok = ok && FlushFileBuffers(file);
    return CloseAfter(file, ok);
}

// Whether the reparse point that file is (opened as itself) leads to
// another name: a symbolic link, a junction, a mount point, or any other
// tag with Windows's name-surrogate bit. Other reparse points (a
// compressed or deduplicated file, a cloud file's placeholder) hold the
// file's own bytes behind a filter; a tag that cannot be read counts as a
// link.
static bool IsLink(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag))
        return true;
    return (tag.ReparseTag & 0x20000000u) != 0;
}

// Opens a regular file with the access given, with its information. Its
// name is not followed: a link fails with LUMENAR_ERROR_LINK, a folder or
// a device with LUMENAR_ERROR_NOT_A_FILE. A reparse point that is no link
// is opened again through its filter, which gives its bytes, and kept only
// while that open found the same file.
static HANDLE OpenRegular(const char *path, DWORD access, BY_HANDLE_FILE_INFORMATION *info)
{
    WCHAR wide[LONG_PATH_CAPACITY];
    if (!LongPathOf(path, wide, LONG_PATH_CAPACITY))
        return INVALID_HANDLE_VALUE;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
    HANDLE file = CreateFileW(wide, access, shareAll, NULL, OPEN_EXISTING, flags | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    // A device has no file information to give (Wine refuses the ask).
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        SetLastError(LUMENAR_ERROR_NOT_A_FILE);
        return INVALID_HANDLE_VALUE;
    }
    if (!GetFileInformationByHandle(file, info)) {
        CloseAfter(file, 0);
        return INVALID_HANDLE_VALUE;
    }
    DWORD refusal = ERROR_SUCCESS;
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        BY_HANDLE_FILE_INFORMATION filtered;
        HANDLE through = IsLink(file) ? INVALID_HANDLE_VALUE
                                      : CreateFileW(wide, access, shareAll, NULL, OPEN_EXISTING, flags, NULL);
        bool same = through != INVALID_HANDLE_VALUE && GetFileInformationByHandle(through, &filtered) &&
                    filtered.dwVolumeSerialNumber == info->dwVolumeSerialNumber &&
                    filtered.nFileIndexHigh == info->nFileIndexHigh && filtered.nFileIndexLow == info->nFileIndexLow;
        CloseHandle(file);
        file = through;
        if (same)
            *info = filtered;
        else
            refusal = LUMENAR_ERROR_LINK;
    }
    if (refusal == ERROR_SUCCESS && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        refusal = LUMENAR_ERROR_NOT_A_FILE;
    if (refusal == ERROR_SUCCESS)
        return file;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    SetLastError(refusal);
    return INVALID_HANDLE_VALUE;
}

// Reads up to capacity bytes, as many as there are; false on failure.
static bool ReadUpTo(HANDLE file, char *buffer, DWORD capacity, DWORD *got)
{
    *got = 0;
    while (*got < capacity) {
        DWORD part = 0;
        if (!ReadFile(file, buffer + *got, capacity - *got, &part, NULL))
            return false;
        if (part == 0)
            break;
        *got += part;
    }
    return true;
}

BOOL ReadWholeFile(LPCSTR path, void *buffer, DWORD capacity, DWORD *length)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE file = OpenRegular(path, GENERIC_READ, &info);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD got = 0, more = 0;
    char extra;
    BOOL ok = ReadUpTo(file, (char *)buffer, capacity, &got);
    if (ok && got == capacity && ReadUpTo(file, &extra, 1, &more) && more != 0) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        ok = 0;
    }
    if (ok)
        *length = got;
    return CloseAfter(file, ok);
}

// DeleteFileW removes the name itself, and a link goes, never the file it
// leads to; the path is made absolute by its text alone (long_paths.cpp).
// Where the system would delete another file than the entry (a Linux link
// under Wine, file_identity.h) nothing is deleted: LUMENAR_ERROR_LINK.
BOOL RemoveFile(LPCSTR path)
{
    WCHAR wide[LONG_PATH_CAPACITY];
    if (!LongPathOf(path, wide, LONG_PATH_CAPACITY))
        return 0;
    if (!NameIsItself(wide)) {
        SetLastError(LUMENAR_ERROR_LINK);
        return 0;
    }
    return DeleteFileW(wide);
}

BOOL GetRegularFileSize(LPCSTR path, unsigned long long *size)
{
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE file = OpenRegular(path, FILE_READ_ATTRIBUTES, &info);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    CloseHandle(file);
    *size = (unsigned long long)info.nFileSizeHigh << 32 | info.nFileSizeLow;
    return 1;
}

static char firstBytes[64 * 1024], secondBytes[64 * 1024];

BOOL CompareFiles(LPCSTR first, LPCSTR second, DWORD *relation)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    HANDLE one = OpenRegular(first, GENERIC_READ, &a);
    if (one == INVALID_HANDLE_VALUE)
        return 0;
    HANDLE two = OpenRegular(second, GENERIC_READ, &b);
    if (two == INVALID_HANDLE_VALUE)
        return CloseAfter(one, 0);
    BOOL ok = TRUE;
    *relation = FILES_SAME_BYTES;
    if (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
        a.nFileIndexLow == b.nFileIndexLow)
        *relation = FILES_ONE_FILE;
    while (ok && *relation == FILES_SAME_BYTES) {
        DWORD gotFirst = 0, gotSecond = 0;
        ok = ReadUpTo(one, firstBytes, sizeof firstBytes, &gotFirst) &&
             ReadUpTo(two, secondBytes, sizeof secondBytes, &gotSecond);
        if (!ok)
            break;
        if (memcmp(firstBytes, secondBytes, gotFirst < gotSecond ? gotFirst : gotSecond) != 0 || gotFirst > gotSecond)
            *relation = FILES_DIFFERENT;
        else if (gotFirst < gotSecond)
            *relation = FILES_PREFIX;
        else if (gotFirst == 0)
            break;
    }
    ok = CloseAfter(two, ok);
    return CloseAfter(one, ok);
}
