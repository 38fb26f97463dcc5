// Windows: copying a file so that its target name only ever holds the older
// file or a whole copy, and deleting the source only while it is still the
// file that was copied.
#include "platform_api.h"

#include <stdio.h>
#include <string.h>

// This file provides the layer's DeleteFileA; its temporaries are removed
// with the system's own.
#undef DeleteFileA

static char copyBuffer[256 * 1024];

// The attributes a copy takes over from its source, as CopyFileA keeps them.
static const DWORD keptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The source of the last successful copy, held open from the copy to its
// delete. "named" is the entry under the name, opened as DeleteFileA opens
// it (a link itself, not what it leads to); "content" is what the bytes
// came from: the same handle, or the file behind a link. Neither lets
// another process write, rename or delete the file while it is held.
static struct {
    HANDLE named;
    HANDLE content;
    BY_HANDLE_FILE_INFORMATION namedInfo;
    BY_HANDLE_FILE_INFORMATION contentInfo;
    char name[MAX_PATH];
} copied = { INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, {}, {}, "" };

static void ReleaseCopiedSource()
{
    if (copied.content != copied.named && copied.content != INVALID_HANDLE_VALUE)
        CloseHandle(copied.content);
    if (copied.named != INVALID_HANDLE_VALUE)
        CloseHandle(copied.named);
    copied.named = copied.content = INVALID_HANDLE_VALUE;
    copied.name[0] = '\0';
}

// Volume serial number and file index name one file, whatever path leads
// to it (a hard link, a link, a folder linked elsewhere).
static bool SameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

static bool Unchanged(const BY_HANDLE_FILE_INFORMATION &before, const BY_HANDLE_FILE_INFORMATION &now)
{
    return SameFile(before, now) && before.nFileSizeHigh == now.nFileSizeHigh &&
           before.nFileSizeLow == now.nFileSizeLow &&
           CompareFileTime(&before.ftLastWriteTime, &now.ftLastWriteTime) == 0;
}

// Opens the entry under a name only to look at it: no sharing conflicts,
// and a link is looked at itself.
static HANDLE OpenToLookAt(const char *name)
{
    return CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// A name for the copy while it is written, in the target's folder and made
// from the target's own name (its letters' case folded, as Windows names
// ignore case): a run killed before the copy was renamed leaves it behind,
// and the next copy to the same target clears it.
static bool MakeTemporaryName(const char *target, char *temporary, size_t capacity)
{
    const char *name = target;
    for (const char *c = target; *c; c++)
        if (*c == '\\' || *c == '/')
            name = c + 1;
    unsigned long long hash = 14695981039346656037ull;
    for (const char *c = name; *c; c++) {
        unsigned char letter = (unsigned char)*c;
        if (letter >= 'A' && letter <= 'Z')
            letter += 'a' - 'A';
        hash = (hash ^ letter) * 1099511628211ull;
    }
    int length = snprintf(temporary, capacity, "%.*s.lumenar-%016llx.tmp", (int)(name - target), target, hash);
    return length > 0 && (size_t)length < capacity;
}

// Removes a temporary, whatever attributes it was given.
static void RemoveTemporary(const char *temporary)
{
    SetFileAttributesA(temporary, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(temporary);
}

// Creates the temporary with the source's attributes; the handle may write
// even when they include read-only.
static HANDLE CreateTemporary(const char *temporary, DWORD attributes)
{
    for (int attempt = 0;; attempt++) {
        HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                  attributes | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE || attempt > 0 || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))
            return file;
        RemoveTemporary(temporary);
    }
}

// Copies the rest of source into target; true when exactly the expected
// number of bytes came.
static bool CopyBytes(HANDLE source, HANDLE target, ULONGLONG expected)
{
    ULONGLONG total = 0;
    for (;;) {
        DWORD got, put;
        if (!ReadFile(source, copyBuffer, sizeof copyBuffer, &got, NULL))
            return false;
        if (got == 0)
            return total == expected;
        if (!WriteFile(target, copyBuffer, got, &put, NULL) || put != got)
            return false;
        total += got;
    }
}

// Whether newName may be replaced by the copy: a free name may be taken;
// an existing entry only when replacing is asked for and it is neither a
// folder, nor read-only (Windows refuses to copy over a read-only file),
// nor the source itself under another path.
static bool MayTake(const char *newName, BOOL failIfExists)
{
    HANDLE target = OpenToLookAt(newName);
    if (target == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(target, &info);
    CloseHandle(target);
    DWORD refusal = ERROR_SUCCESS;
    if (!known)
        refusal = ERROR_ACCESS_DENIED;
    else if (failIfExists)
        refusal = ERROR_FILE_EXISTS;
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        refusal = ERROR_ACCESS_DENIED;
    else if (SameFile(info, copied.namedInfo) || SameFile(info, copied.contentInfo))
        refusal = ERROR_SHARING_VIOLATION;
    if (refusal != ERROR_SUCCESS)
        SetLastError(refusal);
    return refusal == ERROR_SUCCESS;
}

// Opens the source into the held record: DELETE access for the delete that
// follows a successful copy, and only reading shared with others.
static bool OpenSource(const char *existingName)
{
    if (strlen(existingName) >= sizeof copied.name) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    copied.named = CreateFileA(existingName, GENERIC_READ | DELETE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (copied.named == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(copied.named, &copied.namedInfo))
        return false;
    copied.content = copied.named;
    copied.contentInfo = copied.namedInfo;
    // A link is copied as the file it leads to, and deleted itself.
    if (copied.namedInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        copied.content = CreateFileA(existingName, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                     FILE_FLAG_SEQUENTIAL_SCAN, NULL);
        if (copied.content == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(copied.content, &copied.contentInfo))
            return false;
    }
    if (copied.contentInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    strcpy(copied.name, existingName);
    return true;
}

// Writes the whole copy under the temporary name and closes it cleanly:
// bytes, last-write time, flushed to the disk, and the source unchanged
// throughout. On failure the temporary is gone.
static bool WriteTemporary(const char *temporary)
{
    DWORD attributes = copied.contentInfo.dwFileAttributes & keptAttributes;
    HANDLE target = CreateTemporary(temporary, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    if (target == INVALID_HANDLE_VALUE)
        return false;
    ULONGLONG size = (ULONGLONG)copied.contentInfo.nFileSizeHigh << 32 | copied.contentInfo.nFileSizeLow;
    BY_HANDLE_FILE_INFORMATION after;
    bool written = CopyBytes(copied.content, target, size) &&
                   SetFileTime(target, NULL, NULL, &copied.contentInfo.ftLastWriteTime) && FlushFileBuffers(target);
    DWORD error = GetLastError();
    bool closed = CloseHandle(target);
    // A source written to while it was read gives a copy of neither
    // version.
    bool unchanged = GetFileInformationByHandle(copied.content, &after) && Unchanged(copied.contentInfo, after);
    if (written && closed && unchanged)
        return true;
    RemoveTemporary(temporary);
    SetLastError(!written ? error : ERROR_FILE_INVALID);
    return false;
}

BOOL LumenarCopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists)
{
    ReleaseCopiedSource();
    char temporary[1024];
    if (!MakeTemporaryName(newName, temporary, sizeof temporary)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (!OpenSource(existingName) || !MayTake(newName, failIfExists) || !WriteTemporary(temporary)) {
        DWORD error = GetLastError();
        ReleaseCopiedSource();
        SetLastError(error);
        return 0;
    }
    // The rename replaces the name's entry itself, so a link there is
    // replaced, not written through.
    DWORD replace = failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExA(temporary, newName, replace | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        RemoveTemporary(temporary);
        ReleaseCopiedSource();
        SetLastError(error);
        return 0;
    }
    return 1;
}

// Whether name still leads to the entry that was copied from.
static bool NameHoldsCopiedSource(const char *name)
{
    HANDLE entry = OpenToLookAt(name);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(entry, &info) && SameFile(info, copied.namedInfo);
    CloseHandle(entry);
    return same;
}

// The source of the copy just made is deleted through the handle it was
// copied from, and only while its name still leads to it and its size and
// last-write time are as they were when the copy began: a source changed
// or replaced meanwhile stays. Windows refuses to delete a read-only file,
// and so does this. Any other name is deleted as the system deletes it.
BOOL LumenarDeleteFileA(LPCSTR name)
{
    if (copied.named == INVALID_HANDLE_VALUE || strcmp(name, copied.name) != 0) {
        ReleaseCopiedSource();
        return DeleteFileA(name);
    }
    BY_HANDLE_FILE_INFORMATION now;
    bool same = GetFileInformationByHandle(copied.content, &now) && Unchanged(copied.contentInfo, now) &&
                NameHoldsCopiedSource(name);
    BOOL deleted = 0;
    DWORD error = ERROR_FILE_INVALID;
    if (same) {
        FILE_DISPOSITION_INFO disposition = { TRUE };
        deleted = SetFileInformationByHandle(copied.named, FileDispositionInfo, &disposition, sizeof disposition);
        error = GetLastError();
    }
    // The entry goes when its last handle is closed. Wine removes the name
    // only then and keeps quiet when it cannot (a folder the user may not
    // change), so the delete counts only once the name no longer leads to
    // the file.
    ReleaseCopiedSource();
    if (deleted && NameHoldsCopiedSource(name)) {
        deleted = 0;
        error = ERROR_ACCESS_DENIED;
    }
    if (!deleted)
        SetLastError(error);
    return deleted;
}
