// Windows: putting a durable copy under its final name, and the rule of
// what that name may replace.
#include "platform_api.h"

#include "exact_names.h"
#include "file_identity.h"
#include "folder_facts.h"
#include "held_files.h"
#include "own_copies.h"
#include "source_files.h"

// Whether the existing entry at the copy's target may be replaced: not a
// folder, nor a read-only file (Windows refuses to copy over one), nor the
// source itself under another path, nor a copy this run made (a second kit
// file whose name the folder takes for the same).
static bool MayReplace(const PENDING_COPY *copy)
{
    HANDLE target = OpenToLookAt(copy->target);
    if (target == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(target, &info);
    CloseHandle(target);
    DWORD refusal = ERROR_SUCCESS;
    if (!known)
        refusal = ERROR_ACCESS_DENIED;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = ERROR_ACCESS_DENIED;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        refusal = LUMENAR_ERROR_READ_ONLY;
    else if (SameFile(info, copy->entryInfo) || SameFile(info, copy->contentInfo))
        refusal = LUMENAR_ERROR_TARGET_IS_SOURCE;
    else if (IsOwnCopy(info))
        refusal = LUMENAR_ERROR_COPIED_THIS_RUN;
    if (refusal != ERROR_SUCCESS)
        SetLastError(refusal);
    return refusal == ERROR_SUCCESS;
}

// Where the name shows another time than the copy's, it is set again. The
// last-access time goes with it: under Wine a time left out becomes
// futimens' UTIME_OMIT, which FUSE's FAT and exFAT drivers take as no
// change at all.
static void KeepLastWriteTime(const PENDING_COPY *copy)
{
    WIN32_FILE_ATTRIBUTE_DATA now;
    if (!GetFileAttributesExW(copy->target, GetFileExInfoStandard, &now) ||
        CompareFileTime(&now.ftLastWriteTime, &copy->contentInfo.ftLastWriteTime) == 0)
        return;
    HANDLE file = OpenByExactName(copy->target, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  EXACT_OPEN_EXISTING, 0, true);
    if (file == INVALID_HANDLE_VALUE)
        return;
    SetFileTime(file, NULL, &copy->contentInfo.ftLastAccessTime, &copy->contentInfo.ftLastWriteTime);
    CloseHandle(file);
}

BOOL NameCopy(PENDING_COPY *copies, DWORD count, DWORD index)
{
    PENDING_COPY *copy = &copies[index];
    // A name that could not be flushed would leave the copy in its place
    // and the older file gone, though the move failed: it is not given.
    if (!FolderOpensForFlush(copy->target)) {
        DropCopy(copy);
        return 0;
    }
    // A free name is taken by a rename that does not replace, so only a
    // name that is there already costs a look at what holds it. The rename
    // replaces the entry itself, so a link there is replaced, not written
    // through.
    DWORD flags = 0;
    bool named = false;
    for (;;) {
        if (MoveFileExW(copy->temporary, copy->target, flags)) {
            named = true;
            break;
        }
        DWORD error = GetLastError();
        if (flags == 0 && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            if (!MayReplace(copy))
                break;
            flags = MOVEFILE_REPLACE_EXISTING;
            continue;
        }
        // The file at the name may be one this run holds open itself, as
        // the source of another copy of the batch: that hold is let go for
        // the rename, which replaces only the entry.
        PENDING_COPY *held = NULL;
        if (flags != 0 && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED))
            held = SourceHeldAtTarget(copy, copies, count);
        if (held) {
            ReleaseSource(held);
            named = MoveFileExW(copy->temporary, copy->target, flags);
            error = GetLastError();
            HoldSourceAgain(held);
            SetLastError(error);
            if (named)
                break;
        }
        // Access denied after those checks comes from a holder of the copy
        // just written or of the older file.
        if (!WaitForBriefHolder(error, true, &copy->waited))
            break;
    }
    if (!named) {
        DropCopy(copy);
        return 0;
    }
    copy->underFinalName = TRUE;
    NoteOwnCopy(copy->copyInfo);
    KeepLastWriteTime(copy);
    return 1;
}
