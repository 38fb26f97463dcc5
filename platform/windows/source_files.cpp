// Windows: the sources of the batch's copies, held and let go.
#include "source_files.h"

#include "file_identity.h"
#include "held_files.h"

void ReleaseSource(PENDING_COPY *copy)
{
    if (copy->content != copy->entry && copy->content != INVALID_HANDLE_VALUE)
        CloseHandle(copy->content);
    if (copy->entry != INVALID_HANDLE_VALUE)
        CloseHandle(copy->entry);
    copy->entry = copy->content = INVALID_HANDLE_VALUE;
}

// Opens the source: DELETE access for the delete that follows its copy,
// and only reading shared with others, so that while it is held nobody
// writes to it, renames it or deletes it.
static HANDLE OpenSourceEntry(PENDING_COPY *copy, bool wait)
{
    return OpenWaitingForHolder(copy->source, GENERIC_READ | DELETE, FILE_SHARE_READ,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, OPEN_BY_SYSTEM, false,
                                wait ? &copy->waited : NULL);
}

static HANDLE OpenSourceContent(const PENDING_COPY *copy)
{
    return CreateFileW(copy->source, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       NULL);
}

// Whether another program holds the source without sharing its delete:
// an open for DELETE alone, sharing everything, is refused. Such a file
// may well be read, but could not be deleted once copied.
static bool HeldAgainstDelete(const PENDING_COPY *copy)
{
    HANDLE probe = CreateFileW(copy->source, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool OpenSource(PENDING_COPY *copy)
{
    copy->entry = OpenSourceEntry(copy, true);
    if (copy->entry == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION && HeldAgainstDelete(copy))
            error = LUMENAR_ERROR_HELD_OPEN;
        SetLastError(error);
        return false;
    }
    if (!EntryInfo(copy->entry, copy->source, &copy->entryInfo))
        return false;
    copy->content = copy->entry;
    copy->contentInfo = copy->entryInfo;
    // A link is copied as the file it leads to, and deleted itself.
    if (copy->entryInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        copy->content = OpenSourceContent(copy);
        if (copy->content == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(copy->content, &copy->contentInfo))
            return false;
    }
    if (copy->contentInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(LUMENAR_ERROR_NOT_A_FILE);
        return false;
    }
    return true;
}

// The held source of another copy of the batch that is the file at this
// copy's target, if any: a hard link of a kit file in INCLUDE, or under
// Wine a Linux link to one, which Wine takes for the file it leads to. A
// copy's source is held while its entry is open: from its copy to its
// delete or its drop.
PENDING_COPY *SourceHeldAtTarget(const PENDING_COPY *copy, PENDING_COPY *batch, DWORD count)
{
    HANDLE target = OpenToLookAt(copy->target);
    if (target == INVALID_HANDLE_VALUE)
        return NULL;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(target, &info);
    CloseHandle(target);
    for (DWORD i = 0; known && i < count; i++) {
        PENDING_COPY *held = &batch[i];
        if (held != copy && held->entry != INVALID_HANDLE_VALUE &&
            (SameFile(info, held->entryInfo) || SameFile(info, held->contentInfo)))
            return held;
    }
    return NULL;
}

// Opens a source again after it was let go, and keeps it only while it is
// still the file that was copied, unchanged; otherwise its delete will
// fail as for a source that changed.
void HoldSourceAgain(PENDING_COPY *copy)
{
    BY_HANDLE_FILE_INFORMATION entry, content;
    copy->entry = OpenSourceEntry(copy, false);
    bool same = copy->entry != INVALID_HANDLE_VALUE && EntryInfo(copy->entry, copy->source, &entry) &&
                SameFile(entry, copy->entryInfo);
    if (same && (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        copy->content = OpenSourceContent(copy);
        same = copy->content != INVALID_HANDLE_VALUE && GetFileInformationByHandle(copy->content, &content) &&
               Unchanged(copy->contentInfo, content);
    } else {
        copy->content = copy->entry;
        same = same && Unchanged(copy->contentInfo, entry);
    }
    if (!same)
        ReleaseSource(copy);
}
