// Windows: writing a batch's copies. Each copy is written under a temporary
// name beside its target. On a local NTFS or ReFS volume its data is
// written out without a flush of the device where the system can
// (NtFlushBuffersFileEx with FLUSH_FLAGS_FILE_DATA_ONLY, Windows 8 and
// later), and one flush of the device then makes the whole batch durable.
// Elsewhere (FAT, FAT32, exFAT, a share, a volume not known, anything
// under Wine), and where the system lacks it (Windows 7, Wine 8), each
// copy is flushed whole: the copy is held open from its write to the
// batch's flush, which flushes the batch's copies side by side, a few
// threads at once, so that the disk's waits overlap (on ext4 under Wine
// the flushes share the journal's commits), and only then closes them.
#include "platform_api.h"

#include <string.h>

#include "file_identity.h"
#include "flush_folder.h"
#include "held_files.h"
#include "held_folders.h"
#include "long_paths.h"
#include "source_files.h"
#include "system_functions.h"
#include "temporaries.h"

static char copyBuffer[256 * 1024];

// The attributes a copy takes over from its source, as CopyFileA keeps them.
static const DWORD keptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

typedef LONG(NTAPI *DataFlushFunction)(HANDLE, ULONG, PVOID, ULONG, IoStatus *);
enum { FLUSH_FILE_DATA_ONLY = 0x1 };

static LazySystemFunction dataFlush = { L"ntdll.dll", "NtFlushBuffersFileEx", false, NULL };

// Whether the job's target folder may write its copies' data out alone,
// learned at the job's start (CopyBatchLimit). A copy written outside a
// job is flushed whole.
static bool jobWritesDataAlone;

// The copies written whole whose full flush is still to come, in the order
// they were written, with their open handles; the batch's flush
// (FlushCopies) or the copy's drop closes them.
static PENDING_COPY *heldCopies[COPY_BATCH_FILES];
static HANDLE heldHandles[COPY_BATCH_FILES];
static DWORD heldCount;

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

// Starts the write-out of the copy's data: data only where the batch's one
// flush covers it; else the whole flush of the file, which then needs no
// other, at the batch's flush while the copy can be held till then
// (*flushLater), or at once.
static bool WriteOut(PENDING_COPY *copy, HANDLE target, bool *flushLater)
{
    DataFlushFunction flushData = jobWritesDataAlone ? (DataFlushFunction)LookUp(&dataFlush) : NULL;
    if (flushData) {
        IoStatus status = {};
        LONG result = flushData(target, FLUSH_FILE_DATA_ONLY, NULL, 0, &status);
        if (result >= 0)
            return true;
        // A file system that cannot flush data alone gets the whole flush.
        DWORD error = ErrorOfStatus(result);
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) {
            SetLastError(error);
            return false;
        }
    }
    if (heldCount < COPY_BATCH_FILES) {
        *flushLater = true;
        return true;
    }
    copy->durable = FlushFileBuffers(target);
    return copy->durable;
}

// Writes the whole copy under its temporary name and closes it cleanly, or
// holds it open for its flush: bytes, attributes, last-write time, its
// data on its way to the disk, and the source unchanged throughout. On
// failure the temporary is gone.
static bool WriteTemporary(PENDING_COPY *copy)
{
    DWORD attributes = copy->contentInfo.dwFileAttributes & keptAttributes;
    HANDLE target = CreateTemporary(copy->target, copy->temporary, attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    if (target == INVALID_HANDLE_VALUE)
        return false;
    bool flushLater = false;
    // The last-access time goes with the last-write time: under Wine a time
    // left out becomes futimens' UTIME_OMIT, which FUSE's FAT and exFAT
    // drivers take as no change at all.
    bool written = CopyBytes(copy->content, target, copy->size, &copy->targetFailed) &&
                   SetFileTime(target, NULL, &copy->contentInfo.ftLastAccessTime,
                               &copy->contentInfo.ftLastWriteTime) &&
                   EntryInfo(target, copy->temporary, &copy->copyInfo) && WriteOut(copy, target, &flushLater);
    DWORD error = GetLastError();
    bool held = written && flushLater;
    bool closed = held || CloseHandle(target);
    if (written && !closed)
        error = GetLastError();
    // A source written to while it was read gives a copy of neither
    // version.
    bool unchanged = StillAsBefore(copy->content, copy->contentInfo);
    if (written && closed && unchanged) {
        if (held) {
            heldCopies[heldCount] = copy;
            heldHandles[heldCount++] = target;
        }
        return true;
    }
    if (held)
        CloseHandle(target);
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
    copy->entry = copy->content = INVALID_HANDLE_VALUE;
    copy->temporary[0] = L'\0';
    copy->size = 0;
    copy->waited = 0;
    copy->durable = FALSE;
    copy->underFinalName = FALSE;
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
        ClearLeftoversOnce(copy->target);
        written = WriteTemporary(copy);
    }
    if (!written) {
        DWORD error = GetLastError();
        ReleaseSource(copy);
        SetLastError(error);
        return 0;
    }
    return 1;
}

// A job starts here: its folder is held until the next job's or the run's
// end (held_folders.h), and its volume decides how its copies are
// flushed. Where the system has no data-only write-out the volume is not
// asked (under Wine each ask is a request to its mount manager).
DWORD CopyBatchLimit(LPCSTR folder)
{
    HoldFolder(HOLD_JOB_FOLDER, folder);
    WCHAR path[LONG_PATH_CAPACITY];
    DWORD error = GetLastError();
    jobWritesDataAlone = LookUp(&dataFlush) != NULL && LongPathOf(folder, path, LONG_PATH_CAPACITY) &&
                         OnLoggedVolume(path);
    SetLastError(error);
    return COPY_BATCH_FILES;
}

// The threads that flush the held copies at the batch's flush, the
// batch's own among them: each takes the next copy not yet taken, and
// notes its flush's error. Apart, the disk's waits for each flush follow
// one another; side by side they overlap, and ext4 under Wine commits the
// flushes that come together in one commit of its journal. The helpers
// are started once, at the first batch that holds two copies (a thread's
// start is a few milliseconds under Wine), and wait between batches:
// each batch wakes as many as it can use (flushStart, a semaphore), and
// the last of them to finish says so (helpersDone).
enum { FLUSH_HELPERS = 7 };
static volatile LONG nextToFlush, helpersAwake;
static DWORD flushErrors[COPY_BATCH_FILES];
static HANDLE flushStart, helpersDone;
static DWORD helperCount;
static bool helpersStarted;

static void FlushUntaken()
{
    for (;;) {
        LONG next = InterlockedIncrement(&nextToFlush) - 1;
        if (next >= (LONG)heldCount)
            return;
        flushErrors[next] = FlushFileBuffers(heldHandles[next]) ? ERROR_SUCCESS : GetLastError();
    }
}

static DWORD WINAPI FlushHelper(LPVOID)
{
    while (WaitForSingleObject(flushStart, INFINITE) == WAIT_OBJECT_0) {
        FlushUntaken();
        if (InterlockedDecrement(&helpersAwake) == 0)
            SetEvent(helpersDone);
    }
    return 0;
}

// Starts the helpers; none when their semaphore or event cannot be made,
// fewer when a thread cannot be started: the batch's own thread then
// flushes the rest.
static void StartFlushHelpers()
{
    helpersStarted = true;
    flushStart = CreateSemaphoreW(NULL, 0, FLUSH_HELPERS, NULL);
    helpersDone = CreateEventW(NULL, FALSE, FALSE, NULL);
    if (flushStart == NULL || helpersDone == NULL)
        return;
    while (helperCount < FLUSH_HELPERS) {
        HANDLE thread = CreateThread(NULL, 64 * 1024, FlushHelper, NULL, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (thread == NULL)
            break;
        CloseHandle(thread);
        helperCount++;
    }
}

// Flushes every held copy, with as many helpers woken as can take one,
// waits for all of them, and closes the copies; true when each was
// flushed and closed, else false with the first failure's error.
static bool FlushAndCloseHeldCopies()
{
    if (heldCount == 0)
        return true;
    if (heldCount > 1 && !helpersStarted)
        StartFlushHelpers();
    nextToFlush = 0;
    LONG woken = (LONG)(heldCount - 1 < helperCount ? heldCount - 1 : helperCount);
    helpersAwake = woken;
    if (woken > 0 && !ReleaseSemaphore(flushStart, woken, NULL))
        woken = 0;
    FlushUntaken();
    if (woken > 0)
        WaitForSingleObject(helpersDone, INFINITE);
    DWORD error = ERROR_SUCCESS;
    for (DWORD i = 0; i < heldCount; i++) {
        bool closed = CloseHandle(heldHandles[i]);
        DWORD failure = flushErrors[i] != ERROR_SUCCESS ? flushErrors[i] : closed ? ERROR_SUCCESS : GetLastError();
        heldCopies[i]->durable = failure == ERROR_SUCCESS;
        if (error == ERROR_SUCCESS)
            error = failure;
    }
    heldCount = 0;
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

// The held copies are flushed first, each whole. Then one full flush
// covers the copies whose data was written out alone on NTFS or ReFS: it
// forces the volume's log, which holds every copy's size and clusters,
// and flushes the device's cache, which then holds all of their data. It
// goes through any copy of the batch that can be opened, the last first;
// another program may hold one.
BOOL FlushCopies(PENDING_COPY *copies, DWORD count)
{
    // A copy that could not be flushed fails the batch: the core drops
    // every copy of it.
    if (!FlushAndCloseHeldCopies())
        return 0;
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
        file = OpenWaitingForHolder(copies[i].temporary, GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_BY_EXACT_NAME, true,
                                    &copies[i].waited);
        error = GetLastError();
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

void DropCopy(PENDING_COPY *copy)
{
    DWORD error = GetLastError();
    // No flush runs here: held copies are flushed only within FlushCopies.
    for (DWORD i = 0; i < heldCount; i++) {
        if (heldCopies[i] != copy)
            continue;
        CloseHandle(heldHandles[i]);
        heldCount--;
        memmove(&heldCopies[i], &heldCopies[i + 1], (heldCount - i) * sizeof heldCopies[0]);
        memmove(&heldHandles[i], &heldHandles[i + 1], (heldCount - i) * sizeof heldHandles[0]);
        break;
    }
    if (!copy->underFinalName && copy->temporary[0] != L'\0')
        RemoveTemporary(copy->temporary);
    copy->temporary[0] = L'\0';
    ReleaseSource(copy);
    SetLastError(error);
}
