// The file mover: one directory search per call, each match copied into
// the job's folder and deleted only once its copy is complete.
#include "move_files.h"

#include <string.h>

#include "platform_api.h"

#include "delete_record.h"
#include "failed_moves.h"
#include "install_jobs.h"
#include "install_paths.h"
#include "../common/wildcard.h"

char targetPath[TARGET_PATH_CAPACITY];
char *targetNameSlot;

// Appends text at *end when it fits with its terminator; on success *end
// moves behind it.
static bool AppendText(char **end, const char *text)
{
    size_t room = targetPath + TARGET_PATH_CAPACITY - *end;
    size_t length = strlen(text);
    if (length >= room)
        return false;
    memcpy(*end, text, length + 1);
    *end += length;
    return true;
}

// A file not found where the kit folder is not found either: the folder
// was moved away or deleted during the run. That is said once, for all its
// files, and ends the moves.
static bool KitFolderGone(DWORD error)
{
    if (kitFolderMoved)
        return true;
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || IsCurrentDirectory(workingDirectory))
        return false;
    RecordMovedFolder();
    return true;
}

static void RecordFailure(const char *name, DWORD error, MoveStep step)
{
    if (!KitFolderGone(error))
        RecordFailedMove(name, error, step);
}

// The copies of the job under way that are written but not yet moved, and
// their bytes. A batch is bounded in files (each may hold an open file) and
// in bytes (until the batch is done its sources and copies both take up
// space).
static PENDING_COPY batch[COPY_BATCH_FILES];
static DWORD batchCount;
static unsigned long long batchBytes;
// Sources deleted since the kit folder was last flushed.
static unsigned long unflushedDeletes;
static const unsigned long long BATCH_BYTES = 64ull << 20;
// The job's folder, as the record of a batch's deletes names it.
static const char *batchFolder;

// Moves the batch's files as a whole, so that a power cut at any moment
// loses nothing: one flush puts every copy's data on the disk, then each
// copy gets its final name, one flush puts the names there, and only then
// are the sources deleted. Whatever fails stays in the kit and is reported.
static void FinishBatch(const char *targetFolder)
{
    bool durable = FlushCopies(batch, batchCount);
    DWORD flushError = GetLastError();
    bool named[COPY_BATCH_FILES];
    for (DWORD i = 0; i < batchCount; i++) {
        named[i] = durable && NameCopy(batch, batchCount, i);
        if (named[i])
            continue;
        DWORD error = durable ? GetLastError() : flushError;
        if (!durable)
            DropCopy(&batch[i]);
        RecordFailure(batch[i].sourceName, error, STEP_WRITING);
    }
    bool namesDurable = FlushFolder(targetFolder);
    flushError = GetLastError();
    // What the deletes are about to do reaches the disk before any of them
    // can, so that a run after a cut among them knows what it left.
    bool recorded = namesDurable && RecordBatchDeletes(batch, named, batchCount, batchFolder);
    DWORD recordError = GetLastError();
    for (DWORD i = 0; i < batchCount; i++) {
        if (!named[i])
            continue;
        if (!namesDurable) {
            DropCopy(&batch[i]);
            RecordFailure(batch[i].sourceName, flushError, STEP_WRITING);
        } else if (!recorded) {
            // Said once for all the files it keeps, with what to do.
            DropCopy(&batch[i]);
            if (!KitFolderGone(recordError))
                RecordUnrecordedDeletes(recordError);
        } else if (DeleteCopiedSource(&batch[i])) {
            unflushedDeletes++;
        } else {
            RecordFailure(batch[i].sourceName, GetLastError(), STEP_REMOVING);
        }
    }
    // The record goes once the deletes are on the disk; its own removal
    // is made durable with the kit folder's last flush.
    if (recorded) {
        EndBatchRecord();
        unflushedDeletes++;
    }
    batchCount = 0;
    batchBytes = 0;
}

// Writes one file's copy into the batch. When the disk is full while
// earlier copies wait for their sources to be deleted, those are moved
// first, which frees their sources' space, and the copy is tried again.
static bool AddToBatch(const char *name, const char *targetFolder)
{
    if (WriteCopy(name, targetPath, &batch[batchCount])) {
        batchBytes += batch[batchCount].size;
        batchCount++;
        return true;
    }
    if (GetLastError() != ERROR_DISK_FULL || batchCount == 0)
        return false;
    FinishBatch(targetFolder);
    if (!WriteCopy(name, targetPath, &batch[0]))
        return false;
    batchBytes = batch[0].size;
    batchCount = 1;
    return true;
}

// Whether the kit folder's entry of that name is a file, not a folder.
static bool IsFileInPlaceOf(const char *folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(folder, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

void MoveMatchingFiles(const char *pattern, const char *folder)
{
    char *end = targetPath;
    targetPath[0] = '\0';
    bool fits = AppendText(&end, workingDirectory);
    // At the file-system root the kit folder already ends in a separator.
    if (end == targetPath || end[-1] != PATH_SEPARATOR_CHAR)
        fits = fits && AppendText(&end, PATH_SEPARATOR);
    fits = fits && AppendText(&end, folder);
    SetFailedMoveFolder(folder);

    // Nothing is made at the path of a kit folder that has moved away.
    if (kitFolderMoved)
        return;
    // The folder is entered when it is there, else made; a file in the
    // way is told below.
    bool made = !fits || SetCurrentDirectoryA(targetPath) || CreateDirectoryA(targetPath, NULL);
    DWORD madeError = GetLastError();
    bool existing = !made && (madeError == ERROR_ALREADY_EXISTS || madeError == ERROR_FILE_EXISTS);
    made = made || existing;
    unsigned long keptForFolder = 0;
    // The search below covers the current directory, so it must be the
    // working directory again; searching anywhere else would be wrong.
    if (!SetCurrentDirectoryA(workingDirectory)) {
        if (!KitFolderGone(GetLastError()))
            RecordUnreadableFolder();
        return;
    }
    // A file in the folder's place fails every file of the job alike:
    // that is said once, for the folder.
    if (existing && IsFileInPlaceOf(folder)) {
        made = false;
        madeError = LUMENAR_ERROR_NOT_A_FOLDER;
    }
    // The folder's own path, kept for its flushes, since targetPath will
    // hold each file's.
    static char targetFolder[TARGET_PATH_CAPACITY];
    strcpy(targetFolder, targetPath);
    DWORD batchLimit = CopyBatchLimit(targetFolder);
    batchFolder = folder;

    fits = fits && AppendText(&end, PATH_SEPARATOR);
    targetNameSlot = end;

    // A search that ends in anything but "no more files" has not seen the
    // whole folder: what it missed stays behind unreported unless it is
    // recorded here.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            RecordUnreadableFolder();
        return;
    }
    do {
        // The Windows layer's search leaves ERROR_NO_UNICODE_TRANSLATION as
        // the last error for a name it marked (names.cpp).
        DWORD nameError = GetLastError();
        // A directory named like a header is not part of the kit's files.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        // A name that could name another file is reported, never copied
        // or deleted. The Windows layer writes '?', which no name holds
        // there, for each character the code page lacks and at the end of
        // a name cut short to fit the record. Such a name is reported
        // before the match below, since a cut name has lost the ending
        // the pattern would have matched. ('?' is below any second byte
        // of a double-byte character, so strchr finds only the mark.)
        // Under Wine a Linux name may hold a '?' of its own, a character
        // no Windows name holds: the layer's last error tells the two.
        if (HoldsForbiddenCharacter(found.cFileName)) {
            bool marked = strchr(found.cFileName, '?') != nullptr && nameError == ERROR_NO_UNICODE_TRANSLATION;
            RecordFailedMove(found.cFileName, marked ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_NAME);
            continue;
        }
        // The Windows search also matches a name's short alias, so that
        // "*.lib" finds "notes.library" (NOTES~1.LIB); only an entry whose
        // own name matches is one of the kit's files.
        if (!MatchesWildcard(pattern, found.cFileName))
            continue;
        // Without its folder no file of the job can move; that is said
        // once, for the folder.
        if (!made) {
            keptForFolder++;
            continue;
        }
        // What a cut left unlike its copy is reported already, and is never
        // moved over that copy.
        if (LeftByInterruptedInstall(found.cFileName))
            continue;
        char *nameEnd = targetNameSlot;
        if (!fits || !AppendText(&nameEnd, found.cFileName)) {
            RecordFailedMove(found.cFileName, ERROR_FILENAME_EXCED_RANGE);
            continue;
        }
        // The copy tried last is the batch's next; the layer tells which
        // side its failure was on.
        if (!AddToBatch(found.cFileName, targetFolder)) {
            RecordFailure(found.cFileName, GetLastError(), batch[batchCount].targetFailed ? STEP_WRITING : STEP_READING);
            if (kitFolderMoved)
                break;
            continue;
        }
        if (batchCount >= batchLimit || batchBytes >= BATCH_BYTES)
            FinishBatch(targetFolder);
        if (kitFolderMoved)
            break;
    } while (FindNextFileA(search, &found));
    DWORD searchEnd = GetLastError();
    if (!kitFolderMoved && searchEnd != ERROR_NO_MORE_FILES)
        RecordUnreadableFolder(searchEnd);
    if (batchCount > 0)
        FinishBatch(targetFolder);
    FindClose(search);
    if (keptForFolder > 0)
        RecordUnmadeFolder(folder, madeError, keptForFolder);
}

bool FlushDeletes()
{
    if (unflushedDeletes == 0)
        return true;
    unflushedDeletes = 0;
    // A kit folder moved away is still the current directory.
    return FlushFolder(kitFolderMoved ? "." : workingDirectory);
}
