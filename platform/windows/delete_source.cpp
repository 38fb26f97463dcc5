// Windows: deleting a copied source, through the handle it was copied
// from, once its copy and the copy's name are on the disk.
#include "platform_api.h"

#include "exact_names.h"
#include "file_identity.h"
#include "source_files.h"

// Whether the name still leads to the entry that was copied from. The
// name is the one on disk, as the search gave it.
static bool NameHoldsCopiedSource(const PENDING_COPY *copy)
{
    HANDLE entry = OpenByExactName(copy->source, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, EXACT_OPEN_EXISTING, 0, true);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = EntryInfo(entry, copy->source, &info) && SameFile(info, copy->entryInfo);
    CloseHandle(entry);
    return same;
}

// Sets or clears the read-only attribute of the entry that was copied
// from, through its exact name and only while that name leads to it; its
// other attributes and its times stay. False when it could not be set.
static bool SetReadOnly(const PENDING_COPY *copy, bool readOnly)
{
    HANDLE entry = OpenByExactName(copy->source, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, EXACT_OPEN_EXISTING, 0, true);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool set = EntryInfo(entry, copy->source, &info) && SameFile(info, copy->entryInfo);
    if (set) {
        DWORD attributes = info.dwFileAttributes & ~(DWORD)FILE_ATTRIBUTE_READONLY;
        if (readOnly)
            attributes |= FILE_ATTRIBUTE_READONLY;
        // Times of zero are left as they are.
        FILE_BASIC_INFO basic = {};
        basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
        set = SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
    }
    CloseHandle(entry);
    return set;
}

// The source is deleted through the handle it was copied from, and only
// while its name still leads to it and its size and last-write time are as
// they were when the copy began: a source changed or replaced meanwhile
// stays. A read-only source (a kit from a CD keeps the attribute) has it
// cleared for the delete alone, its copy being durable by now, and set
// back when the delete fails.
// A handle that names another file than the kit entry (under Wine 8, a
// Linux link's handle names the file it leads to, outside the kit folder
// perhaps) deletes nothing: the link stays, LUMENAR_ERROR_LINK.
BOOL DeleteCopiedSource(PENDING_COPY *copy)
{
    bool same = copy->entry != INVALID_HANDLE_VALUE && StillAsBefore(copy->content, copy->contentInfo) &&
                NameHoldsCopiedSource(copy);
    BOOL deleted = 0;
    DWORD error = ERROR_FILE_INVALID;
    if (same && !NamesEntryItself(copy->entry, copy->source)) {
        same = false;
        error = LUMENAR_ERROR_LINK;
    }
    bool readOnly = (copy->entryInfo.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    bool cleared = false;
    if (same && readOnly) {
        cleared = SetReadOnly(copy, false);
        if (!cleared) {
            same = false;
            error = GetLastError();
        }
    }
    if (same) {
        FILE_DISPOSITION_INFO disposition = { TRUE };
        deleted = SetFileInformationByHandle(copy->entry, FileDispositionInfo, &disposition, sizeof disposition);
        error = GetLastError();
    }
    // The entry goes when its last handle is closed. Wine removes the name
    // only then and keeps quiet when it cannot (a folder the user may not
    // change), so the delete counts only once the name no longer leads to
    // the file.
    ReleaseSource(copy);
    if (deleted && NameHoldsCopiedSource(copy)) {
        deleted = 0;
        error = ERROR_ACCESS_DENIED;
    }
    if (!deleted && cleared)
        SetReadOnly(copy, true);
    if (!deleted)
        SetLastError(error);
    return deleted;
}
