// Windows: moving a batch of kit files so that no source is deleted before
// its copy and the copy's name are on the disk. Each copy is written under
// a temporary name beside its target and its data written out without a
// flush of the device; one flush makes the batch durable; then each copy
// takes its final name, a flush of the folder makes the names durable, and
// only then is each source deleted, through the handle it was copied from
// and only while it is still the file that was copied.
#include "platform_api.h"

#include <stdio.h>
#include <string.h>

#include "exact_names.h"
#include "held_files.h"
#include "kit_lock.h"
#include "long_paths.h"
#include "published_copies.h"
#include "system_functions.h"

static char copyBuffer[256 * 1024];

// The attributes a copy takes over from its source, as CopyFileA keeps them.
static const DWORD keptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// NtFlushBuffersFileEx with FLUSH_FLAGS_FILE_DATA_ONLY writes a file's data
// out without its metadata and without a flush of the device's cache
// (Windows 8 and later; Windows 7 and Wine 8 lack it).
struct FlushStatus {
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};
typedef LONG(NTAPI *DataFlushFunction)(HANDLE, ULONG, PVOID, ULONG, FlushStatus *);
enum { FLUSH_FILE_DATA_ONLY = 0x1 };

static DataFlushFunction dataFlush;

static void FindDataFlush()
{
    static bool looked;
    if (looked)
        return;
    looked = true;
    dataFlush = (DataFlushFunction)FindSystemFunction(L"ntdll.dll", "NtFlushBuffersFileEx");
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

// Whether a file held open since before is as it was: its size and
// last-write time, which are all that can change under the same handle.
// Asked without the volume's serial number, which under Wine is a request
// to its mount manager each time.
static bool StillAsBefore(HANDLE file, const BY_HANDLE_FILE_INFORMATION &before)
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
typedef LONG(NTAPI *QueryFileFunction)(HANDLE, FlushStatus *, PVOID, ULONG, ULONG);
enum { FILE_INTERNAL_INFORMATION = 6 };

static bool FileIndexOf(HANDLE file, DWORD *high, DWORD *low)
{
    static QueryFileFunction query;
    static bool looked;
    if (!looked) {
        looked = true;
        query = (QueryFileFunction)FindSystemFunction(L"ntdll.dll", "NtQueryInformationFile");
    }
    LARGE_INTEGER index;
    FlushStatus status = {};
    if (query == NULL || query(file, &status, &index, sizeof index, FILE_INTERNAL_INFORMATION) < 0)
        return false;
    *high = (DWORD)((ULONGLONG)index.QuadPart >> 32);
    *low = (DWORD)index.QuadPart;
    return true;
}

// Opens the entry under a name only to look at it: no sharing conflicts,
// and a link is looked at itself.
static HANDLE OpenToLookAt(const WCHAR *name)
{
    return CreateFileW(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

// Removes a temporary, whatever attributes it was given.
static void RemoveTemporary(const WCHAR *temporary)
{
    SetFileAttributesW(temporary, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temporary);
}

// Whether a name is one of the layer's temporaries: ".lumenar-", then hex
// digits and dashes, then ".tmp". No other name is ever removed as one.
static bool IsTemporaryName(const WCHAR *name)
{
    static const WCHAR prefix[] = L".lumenar-", suffix[] = L".tmp";
    size_t length = wcslen(name), prefixLength = wcslen(prefix), suffixLength = wcslen(suffix);
    if (length <= prefixLength + suffixLength || wcsncmp(name, prefix, prefixLength) != 0 ||
        wcscmp(name + length - suffixLength, suffix) != 0)
        return false;
    for (size_t i = prefixLength; i < length - suffixLength; i++)
        if (!wcschr(L"0123456789abcdef-", name[i]))
            return false;
    return true;
}

static void ClearLeftoverTemporaries(const WCHAR *folder, DWORD length)
{
    if (!KitFolderIsLocked())
        return;
    WCHAR path[LONG_PATH_CAPACITY];
    swprintf(path, LONG_PATH_CAPACITY, L"%ls\\.lumenar-*.tmp", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryName(found.cFileName) &&
            length + 1 + wcslen(found.cFileName) < LONG_PATH_CAPACITY) {
            swprintf(path, LONG_PATH_CAPACITY, L"%ls\\%ls", folder, found.cFileName);
            RemoveTemporary(path);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The serial numbers of the volumes of the folders this run has used, by
// folder: every file made in a folder, and every entry of it, is on the
// folder's volume. Asked once a folder, since under Wine each ask is a
// request to its mount manager.
enum { KNOWN_FOLDERS = 8 };
static WCHAR serialFolders[KNOWN_FOLDERS][LONG_PATH_CAPACITY];
static DWORD folderSerials[KNOWN_FOLDERS];
static int serialFolderCount, nextSerialFolder;

static bool FolderSerialOf(const WCHAR *path, DWORD *serial)
{
    DWORD length = FolderLength(path);
    if (length + 16 >= LONG_PATH_CAPACITY)
        return false;
    for (int i = 0; i < serialFolderCount; i++)
        if (wcsncmp(serialFolders[i], path, length) == 0 && serialFolders[i][length] == L'\0') {
            *serial = folderSerials[i];
            return true;
        }
    WCHAR folder[LONG_PATH_CAPACITY];
    memcpy(folder, path, length * sizeof(WCHAR));
    folder[length] = L'\0';
    HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!known)
        return false;
    int slot = nextSerialFolder;
    nextSerialFolder = (nextSerialFolder + 1) % KNOWN_FOLDERS;
    if (serialFolderCount < KNOWN_FOLDERS)
        serialFolderCount++;
    wcscpy(serialFolders[slot], folder);
    folderSerials[slot] = info.dwVolumeSerialNumber;
    *serial = info.dwVolumeSerialNumber;
    return true;
}

// What an entry of a folder is: attributes, times, size and links from the
// file system, its file index, and the folder's volume serial number;
// where those cannot be had this way, the whole record.
static bool EntryInfo(HANDLE file, const WCHAR *path, BY_HANDLE_FILE_INFORMATION *info)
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

// The target folders this run has written into. At its first copy into a
// folder, a locked run removes the temporaries a killed run left there; a
// run without the lock leaves them, since they may be another run's.
static WCHAR knownFolders[KNOWN_FOLDERS][LONG_PATH_CAPACITY];
static int knownFolderCount;

static void KnowFolder(const WCHAR *target)
{
    DWORD length = FolderLength(target);
    if (length + 16 >= LONG_PATH_CAPACITY)
        return;
    for (int i = 0; i < knownFolderCount; i++)
        if (wcsncmp(knownFolders[i], target, length) == 0 && knownFolders[i][length] == L'\0')
            return;
    // A run uses two folders; a test program, more, of which the oldest
    // is forgotten.
    static int next;
    WCHAR *folder = knownFolders[next];
    next = (next + 1) % KNOWN_FOLDERS;
    if (knownFolderCount < KNOWN_FOLDERS)
        knownFolderCount++;
    memcpy(folder, target, length * sizeof(WCHAR));
    folder[length] = L'\0';
    ClearLeftoverTemporaries(folder, length);
}

// Creates the copy's temporary beside its target, with the source's
// attributes (the handle may write even when they include read-only).
// The name holds the process number and a count, so no two copies of a
// batch, and no two runs, share one.
static HANDLE CreateTemporary(PENDING_COPY *copy, DWORD attributes)
{
    static DWORD made;
    DWORD length = FolderLength(copy->target);
    for (int attempt = 0; attempt < 16; attempt++) {
        if (length + 40 >= LONG_PATH_CAPACITY) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        memcpy(copy->temporary, copy->target, length * sizeof(WCHAR));
        swprintf(copy->temporary + length, LONG_PATH_CAPACITY - length, L"\\.lumenar-%lx-%lx.tmp",
                 (unsigned long)GetCurrentProcessId(), (unsigned long)made++);
        HANDLE file = OpenByExactName(copy->temporary, GENERIC_READ | GENERIC_WRITE, 0, EXACT_CREATE_NEW,
                                      attributes, false);
        DWORD error = GetLastError();
        if (file != INVALID_HANDLE_VALUE || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)) {
            if (file == INVALID_HANDLE_VALUE)
                copy->temporary[0] = L'\0';
            return file;
        }
    }
    copy->temporary[0] = L'\0';
    return INVALID_HANDLE_VALUE;
}

// Copies the rest of source into target; true when exactly the expected
// number of bytes came. Other bytes than expected mean that the source
// changed; a write that took fewer bytes than it was given, that the disk
// is full. A failure to read is the source's: targetFailed is cleared.
static bool CopyBytes(HANDLE source, HANDLE target, ULONGLONG expected, BOOL *targetFailed)
{
    ULONGLONG total = 0;
    for (;;) {
        DWORD got, put;
        if (!ReadFile(source, copyBuffer, sizeof copyBuffer, &got, NULL)) {
            *targetFailed = FALSE;
            return false;
        }
        if (got == 0 || total + got > expected) {
            if (got != 0 || total != expected)
                SetLastError(ERROR_FILE_INVALID);
            return got == 0 && total == expected;
        }
        if (!WriteFile(target, copyBuffer, got, &put, NULL))
            return false;
        if (put != got) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        total += got;
    }
}

// The pending copies whose sources this run holds open, so that a rename
// that only this run's own hold refuses can let go of it for a moment (see
// NameCopy).
static PENDING_COPY *heldSources[COPY_BATCH_FILES];

static void NoteHeldSource(PENDING_COPY *copy, bool held)
{
    for (int i = 0; i < COPY_BATCH_FILES; i++)
        if (heldSources[i] == (held ? NULL : copy)) {
            heldSources[i] = held ? copy : NULL;
            return;
        }
}

static void CloseSourceHandles(PENDING_COPY *copy)
{
    if (copy->content != copy->named && copy->content != INVALID_HANDLE_VALUE)
        CloseHandle(copy->content);
    if (copy->named != INVALID_HANDLE_VALUE)
        CloseHandle(copy->named);
    copy->named = copy->content = INVALID_HANDLE_VALUE;
}

static void ReleaseSource(PENDING_COPY *copy)
{
    if (copy->named != INVALID_HANDLE_VALUE)
        NoteHeldSource(copy, false);
    CloseSourceHandles(copy);
}

// Opens the source: DELETE access for the delete that follows its copy,
// and only reading shared with others, so that while it is held nobody
// writes to it, renames it or deletes it.
static HANDLE OpenSourceEntry(const PENDING_COPY *copy)
{
    return CreateFileW(copy->source, GENERIC_READ | DELETE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, NULL);
}

static HANDLE OpenSourceContent(const PENDING_COPY *copy)
{
    return CreateFileW(copy->source, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       NULL);
}

static bool OpenSource(PENDING_COPY *copy)
{
    for (;;) {
        copy->named = OpenSourceEntry(copy);
        if (copy->named != INVALID_HANDLE_VALUE)
            break;
        if (!WaitForBriefHolder(GetLastError(), false, &copy->waited))
            return false;
    }
    if (!EntryInfo(copy->named, copy->source, &copy->namedInfo))
        return false;
    copy->content = copy->named;
    copy->contentInfo = copy->namedInfo;
    // A link is copied as the file it leads to, and deleted itself.
    if (copy->namedInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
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

// Starts the write-out of the copy's data: data only where the system can,
// else the whole flush of the file, which then needs no other.
static bool WriteOut(PENDING_COPY *copy, HANDLE target)
{
    FindDataFlush();
    if (dataFlush) {
        FlushStatus status = {};
        LONG result = dataFlush(target, FLUSH_FILE_DATA_ONLY, NULL, 0, &status);
        if (result >= 0)
            return true;
        // A file system that cannot flush data alone gets the whole flush.
        DWORD error = ErrorOfStatus(result);
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
            SetLastError(error);
            return false;
        }
    }
    copy->durable = FlushFileBuffers(target);
    return copy->durable;
}

// Writes the whole copy under its temporary name and closes it cleanly:
// bytes, attributes, last-write time, its data on its way to the disk, and
// the source unchanged throughout. On failure the temporary is gone.
static bool WriteTemporary(PENDING_COPY *copy)
{
    DWORD attributes = copy->contentInfo.dwFileAttributes & keptAttributes;
    HANDLE target = CreateTemporary(copy, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    if (target == INVALID_HANDLE_VALUE)
        return false;
    bool written = CopyBytes(copy->content, target, copy->size, &copy->targetFailed) &&
                   SetFileTime(target, NULL, NULL, &copy->contentInfo.ftLastWriteTime) &&
                   EntryInfo(target, copy->temporary, &copy->copyInfo) && WriteOut(copy, target);
    DWORD error = GetLastError();
    bool closed = CloseHandle(target);
    if (written && !closed)
        error = GetLastError();
    // A source written to while it was read gives a copy of neither
    // version.
    bool unchanged = StillAsBefore(copy->content, copy->contentInfo);
    if (written && closed && unchanged)
        return true;
    RemoveTemporary(copy->temporary);
    copy->temporary[0] = L'\0';
    if (written && closed)
        error = ERROR_FILE_INVALID;
    if (error == ERROR_HANDLE_DISK_FULL)
        error = ERROR_DISK_FULL;
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_FILE_INVALID);
    return false;
}

BOOL WriteCopy(LPCSTR existingName, LPCSTR newName, PENDING_COPY *copy)
{
    copy->named = copy->content = INVALID_HANDLE_VALUE;
    copy->temporary[0] = L'\0';
    copy->size = 0;
    copy->waited = 0;
    copy->durable = FALSE;
    copy->isNamed = FALSE;
    copy->targetFailed = FALSE;
    copy->sourceName[0] = '\0';
    if (strlen(existingName) >= sizeof copy->sourceName) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    strcpy(copy->sourceName, existingName);
    // From the copy's making on, a failure is the target's, unless reading
    // the source failed.
    bool written = LongPathOf(existingName, copy->source, LONG_PATH_CAPACITY) &&
                   LongPathOf(newName, copy->target, LONG_PATH_CAPACITY) && OpenSource(copy);
    if (written) {
        copy->targetFailed = TRUE;
        copy->size = (ULONGLONG)copy->contentInfo.nFileSizeHigh << 32 | copy->contentInfo.nFileSizeLow;
        // The folder's leftovers are cleared before its first temporary.
        KnowFolder(copy->target);
        written = WriteTemporary(copy);
    }
    if (!written) {
        DWORD error = GetLastError();
        CloseSourceHandles(copy);
        SetLastError(error);
        return 0;
    }
    NoteHeldSource(copy, true);
    return 1;
}

// One full flush covers the batch where each copy's data was written out
// alone: it flushes the device's cache, which then holds all of them. It
// goes through any copy of the batch that can be opened, the last first;
// another program may hold one.
DWORD CopyBatchLimit(LPCSTR)
{
    return COPY_BATCH_FILES;
}

BOOL FlushCopies(PENDING_COPY *copies, DWORD count)
{
    bool needed = false;
    for (DWORD i = 0; i < count; i++)
        needed = needed || (!copies[i].durable && copies[i].temporary[0] != L'\0');
    if (!needed)
        return 1;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_INVALID_PARAMETER;
    for (DWORD i = count; i-- > 0 && file == INVALID_HANDLE_VALUE;) {
        if (copies[i].temporary[0] == L'\0')
            continue;
        for (;;) {
            file = OpenByExactName(copies[i].temporary, GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, EXACT_OPEN_EXISTING, 0,
                                   false);
            error = GetLastError();
            if (file != INVALID_HANDLE_VALUE || !WaitForBriefHolder(error, true, &copies[i].waited))
                break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        return 0;
    }
    BOOL flushed = FlushFileBuffers(file);
    error = GetLastError();
    CloseHandle(file);
    if (!flushed) {
        SetLastError(error);
        return 0;
    }
    for (DWORD i = 0; i < count; i++)
        copies[i].durable = TRUE;
    return 1;
}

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
    else if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
        refusal = ERROR_ACCESS_DENIED;
    else if (SameFile(info, copy->namedInfo) || SameFile(info, copy->contentInfo))
        refusal = LUMENAR_ERROR_TARGET_IS_SOURCE;
    else if (IsPublishedCopy(info))
        refusal = LUMENAR_ERROR_COPIED_THIS_RUN;
    if (refusal != ERROR_SUCCESS)
        SetLastError(refusal);
    return refusal == ERROR_SUCCESS;
}

// Some file systems (FUSE's FAT and exFAT drivers, under Wine) stamp a
// renamed file with the time of the rename: the copy's time is set again
// where the name shows another.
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
    SetFileTime(file, NULL, NULL, &copy->contentInfo.ftLastWriteTime);
    CloseHandle(file);
}

// The held source of another pending copy that is the file at this copy's
// target, if any: a hard link of a kit file in INCLUDE, or under Wine a
// Linux link to one, which Wine takes for the file it leads to.
static PENDING_COPY *SourceHeldAtTarget(const PENDING_COPY *copy)
{
    HANDLE target = OpenToLookAt(copy->target);
    if (target == INVALID_HANDLE_VALUE)
        return NULL;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(target, &info);
    CloseHandle(target);
    for (int i = 0; known && i < COPY_BATCH_FILES; i++) {
        PENDING_COPY *held = heldSources[i];
        if (held && held != copy && (SameFile(info, held->namedInfo) || SameFile(info, held->contentInfo)))
            return held;
    }
    return NULL;
}

// Opens a source again after it was let go, and keeps it only while it is
// still the file that was copied, unchanged; otherwise its delete will
// fail as for a source that changed.
static void HoldSourceAgain(PENDING_COPY *copy)
{
    BY_HANDLE_FILE_INFORMATION named, content;
    copy->named = OpenSourceEntry(copy);
    bool same = copy->named != INVALID_HANDLE_VALUE && EntryInfo(copy->named, copy->source, &named) &&
                SameFile(named, copy->namedInfo);
    if (same && (named.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        copy->content = OpenSourceContent(copy);
        same = copy->content != INVALID_HANDLE_VALUE && GetFileInformationByHandle(copy->content, &content) &&
               Unchanged(copy->contentInfo, content);
    } else {
        copy->content = copy->named;
        same = same && Unchanged(copy->contentInfo, named);
    }
    if (same)
        NoteHeldSource(copy, true);
    else
        CloseSourceHandles(copy);
}

BOOL NameCopy(PENDING_COPY *copy)
{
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
            held = SourceHeldAtTarget(copy);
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
    copy->isNamed = TRUE;
    RememberPublishedCopy(copy->copyInfo);
    KeepLastWriteTime(copy);
    return 1;
}

// Whether the name still leads to the entry that was copied from. The
// name is the one on disk, as the search gave it.
static bool NameHoldsCopiedSource(const PENDING_COPY *copy)
{
    HANDLE entry = OpenByExactName(copy->source, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, EXACT_OPEN_EXISTING, 0, true);
    if (entry == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = EntryInfo(entry, copy->source, &info) && SameFile(info, copy->namedInfo);
    CloseHandle(entry);
    return same;
}

// The source is deleted through the handle it was copied from, and only
// while its name still leads to it and its size and last-write time are as
// they were when the copy began: a source changed or replaced meanwhile
// stays. Windows refuses to delete a read-only file, and so does this.
BOOL DeleteCopiedSource(PENDING_COPY *copy)
{
    bool same = copy->named != INVALID_HANDLE_VALUE && StillAsBefore(copy->content, copy->contentInfo) &&
                NameHoldsCopiedSource(copy);
    BOOL deleted = 0;
    DWORD error = ERROR_FILE_INVALID;
    if (same) {
        FILE_DISPOSITION_INFO disposition = { TRUE };
        deleted = SetFileInformationByHandle(copy->named, FileDispositionInfo, &disposition, sizeof disposition);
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
    if (!deleted)
        SetLastError(error);
    return deleted;
}

void DropCopy(PENDING_COPY *copy)
{
    DWORD error = GetLastError();
    if (!copy->isNamed && copy->temporary[0] != L'\0')
        RemoveTemporary(copy->temporary);
    copy->temporary[0] = L'\0';
    ReleaseSource(copy);
    SetLastError(error);
}

// The folder's own flush makes its entries durable: on NTFS and FAT a
// flush of the folder's handle, under Wine fsync of the Linux folder. A
// file system that has no such flush (it answers that the request is not
// one it knows) keeps its folders itself, and counts as flushed.
BOOL FlushFolder(LPCSTR folder)
{
    WCHAR path[LONG_PATH_CAPACITY];
    if (!LongPathOf(folder, path, LONG_PATH_CAPACITY))
        return 0;
    DWORD waited = 0;
    HANDLE handle;
    for (;;) {
        handle = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
        if (handle != INVALID_HANDLE_VALUE)
            break;
        if (!WaitForBriefHolder(GetLastError(), false, &waited))
            return 0;
    }
    BOOL flushed = FlushFileBuffers(handle);
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!flushed && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED))
        flushed = 1;
    if (!flushed)
        SetLastError(error);
    return flushed;
}
