// The record of a batch's deletes, kept only where a power cut can leave a
// delete half done (DeletesMayBeCutShort). One small file in the kit
// folder, in the manner of a database's journal: written, with its name, so that it
// reaches the disk before any of the batch's deletes can (flushed, or, on
// a file system that keeps its changes in order, simply made first), and
// removed so that the removal cannot reach the disk before the deletes.
// So a record on the disk names every source whose delete a cut may have
// caught halfway, and a record that a cut tore belongs to a batch that had
// deleted nothing yet.
//
// The record is text, one line each:
//   lumenar deletes 2
//   folder <length> <folder>
//   <copy size> <length> <name>
//   ...
//   end <entries> <checksum>
// Names are given with their length, so that any byte may be in one; the
// checksum (FNV-1a, 64 bits, in hex) covers every byte before the last
// line, so a record cut short or mixed with older bytes is known as torn.
// Records of the first form, whose entries also gave the source's size and
// both files' times, are read as well: a stick a cut left may be finished
// by a newer installer.
//
// A record read back is input like any file of a kit: one that holds
// anything this program does not write (a folder other than a job's, a
// name that is not one of that job's kit files, more entries than a batch
// holds) or that is not a regular file is not acted on at all, and is
// removed. Its entries are checked, every one, before any is acted on.
#include "delete_record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "failed_moves.h"
#include "install_jobs.h"
#include "install_paths.h"
#include "../common/name_hash.h"

enum {
    RECORD_PATH_CAPACITY = INSTALL_PATH_CAPACITY + 32,
    COPY_PATH_CAPACITY = INSTALL_PATH_CAPACITY + 64 + MAX_PATH,
    // The most entries a record may hold: what the largest batch of either
    // platform's build writes (Linux's 4,096), since a stick a cut left
    // goes from one system to the other.
    RECORD_ENTRIES = 4096,
    // A line of at most four numbers, a length and a name for each, and
    // the first and last lines.
    RECORD_CAPACITY = RECORD_ENTRIES * (MAX_PATH + 112) + 2 * INSTALL_PATH_CAPACITY,
    FOLDER_CAPACITY = 64,
};

static const char recordHeader[] = "lumenar deletes 2\n";
// The first form's header; the same length as the present one's.
static const char firstFormHeader[] = "lumenar deletes 1\n";
static_assert(sizeof recordHeader == sizeof firstFormHeader, "the forms' headers differ in length");

static char record[RECORD_CAPACITY];
static char recordPath[RECORD_PATH_CAPACITY];
// Whether this run keeps a record: where a delete in the kit folder can
// be cut short. Learned once, as the run begins.
static bool recordKept;
// Set when a batch's deletes could not be made durable, or a record left
// by an earlier run could not be read or finished: no record may then take
// the record's place, so no later batch of this run deletes anything.
static bool recordBlocked;
static DWORD blockedError;
// A record of this batch is on the disk.
static bool recordWritten;

// The names a cut left in the kit that this run reports and leaves.
static_assert((int)COPY_BATCH_FILES <= (int)RECORD_ENTRIES, "a batch's record must fit");
static char leftNames[RECORD_ENTRIES][MAX_PATH];
static DWORD leftCount;

// folder, a separator unless it ends in one, and name; false when it does
// not fit.
static bool JoinPath(char *path, size_t capacity, const char *folder, const char *name)
{
    size_t length = strlen(folder);
    const char *separator = length > 0 && folder[length - 1] == PATH_SEPARATOR_CHAR ? "" : PATH_SEPARATOR;
    int written = snprintf(path, capacity, "%s%s%s", folder, separator, name);
    return written > 0 && (size_t)written < capacity;
}

static bool CopyPathOf(char *path, const char *folder, const char *name)
{
    char folderPath[INSTALL_PATH_CAPACITY + FOLDER_CAPACITY + 1];
    return JoinPath(folderPath, sizeof folderPath, workingDirectory, folder) &&
           JoinPath(path, COPY_PATH_CAPACITY, folderPath, name);
}

static bool MakeRecordPath()
{
    return JoinPath(recordPath, sizeof recordPath, workingDirectory, DELETE_RECORD_NAME);
}

bool RecordBatchDeletes(const PENDING_COPY *batch, const bool *named, DWORD count, const char *folder)
{
    recordWritten = false;
    if (!recordKept)
        return true;
    if (recordBlocked) {
        SetLastError(blockedError);
        return false;
    }
    if (!MakeRecordPath() || strlen(folder) >= FOLDER_CAPACITY) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    size_t used = (size_t)snprintf(record, sizeof record, "%sfolder %u %s\n", recordHeader,
                                   (unsigned)strlen(folder), folder);
    DWORD entries = 0;
    for (DWORD i = 0; i < count; i++) {
        if (!named[i])
            continue;
        // The copy holds exactly the bytes the move read from its source;
        // its path must fit for the run that reads the record.
        char copyPath[COPY_PATH_CAPACITY];
        if (!CopyPathOf(copyPath, folder, batch[i].sourceName)) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        used += (size_t)snprintf(record + used, sizeof record - used, "%llu %u %s\n", batch[i].size,
                                 (unsigned)strlen(batch[i].sourceName), batch[i].sourceName);
        entries++;
    }
    if (entries == 0)
        return true;
    unsigned long long sum = Fnv1a(record, used);
    used += (size_t)snprintf(record + used, sizeof record - used, "end %lu %016llx\n", (unsigned long)entries, sum);
    BeginDeleteRecord(recordPath);
    if (!WriteWholeFile(recordPath, record, (DWORD)used) || !OrderFolder(workingDirectory)) {
        DWORD error = GetLastError();
        if (RemoveFile(recordPath))
            EndDeleteRecord();
        SetLastError(error);
        return false;
    }
    recordWritten = true;
    return true;
}

// The record goes only once the kit folder's deletes are on the disk, or
// can no longer come after its removal there; a flush that fails keeps it,
// and no later batch of the run deletes.
static void RemoveRecordOnceDeletesAreDurable()
{
    if (!OrderFolder(workingDirectory)) {
        recordBlocked = true;
        blockedError = GetLastError();
        RecordUnflushedFolder();
        return;
    }
    if (RemoveFile(recordPath))
        EndDeleteRecord();
}

void EndBatchRecord()
{
    if (!recordWritten)
        return;
    recordWritten = false;
    RemoveRecordOnceDeletesAreDurable();
}

// Reads a decimal number and the one space or line end behind it.
static bool ReadNumber(const char **cursor, const char *end, unsigned long long *number, char behind)
{
    const char *at = *cursor;
    if (at >= end || *at < '0' || *at > '9')
        return false;
    unsigned long long value = 0;
    while (at < end && *at >= '0' && *at <= '9') {
        value = value * 10 + (unsigned)(*at - '0');
        at++;
    }
    if (at >= end || *at != behind)
        return false;
    *number = value;
    *cursor = at + 1;
    return true;
}

// Reads "<length> <text>" and the character behind the text into slot.
static bool ReadText(const char **cursor, const char *end, char *slot, size_t capacity)
{
    unsigned long long length;
    if (!ReadNumber(cursor, end, &length, ' ') || length == 0 || length >= capacity ||
        length >= (unsigned long long)(end - *cursor) || (*cursor)[length] != '\n')
        return false;
    memcpy(slot, *cursor, (size_t)length);
    slot[length] = '\0';
    if (memchr(slot, '\0', (size_t)length))
        return false;
    *cursor += length + 1;
    return true;
}

struct RecordedDelete {
    unsigned long long copySize;
    char name[MAX_PATH];
};

// Whether the record's bytes are whole: the header, the folder, and a last
// line whose count and checksum match what comes before it. *firstForm
// tells a record of the first form.
static bool WholeRecord(DWORD length, char *folder, const char **entries, const char **entriesEnd,
                        unsigned long long *count, bool *firstForm)
{
    const char *end = record + length;
    if (length < sizeof recordHeader || end[-1] != '\n')
        return false;
    *firstForm = memcmp(record, firstFormHeader, sizeof firstFormHeader - 1) == 0;
    if (!*firstForm && memcmp(record, recordHeader, sizeof recordHeader - 1) != 0)
        return false;
    const char *last = end - 1;
    while (last > record && last[-1] != '\n')
        last--;
    unsigned long long sum;
    char *sumEnd;
    if (end - last < 6 || memcmp(last, "end ", 4) != 0)
        return false;
    const char *cursor = last + 4;
    if (!ReadNumber(&cursor, end, count, ' '))
        return false;
    sum = strtoull(cursor, &sumEnd, 16);
    if (sumEnd != end - 1 || sumEnd - cursor != 16 || sum != Fnv1a(record, (size_t)(last - record)))
        return false;
    cursor = record + sizeof recordHeader - 1;
    if (end - cursor < 7 || memcmp(cursor, "folder ", 7) != 0)
        return false;
    cursor += 7;
    if (!ReadText(&cursor, last, folder, FOLDER_CAPACITY))
        return false;
    *entries = cursor;
    *entriesEnd = last;
    return true;
}

// An entry of the first form gives the source's size and time before the
// copy's size, and the copy's time behind it.
static bool ReadEntry(const char **cursor, const char *end, bool firstForm, RecordedDelete *entry)
{
    unsigned long long unused;
    return (!firstForm || (ReadNumber(cursor, end, &unused, ' ') && ReadNumber(cursor, end, &unused, ' '))) &&
           ReadNumber(cursor, end, &entry->copySize, ' ') && (!firstForm || ReadNumber(cursor, end, &unused, ' ')) &&
           ReadText(cursor, end, entry->name, sizeof entry->name);
}

// Whether the whole record's entries are what a batch of job writes: as
// many as the last line says and a batch can hold, each one of the job's
// kit files by a plain name.
static bool EntriesOfJob(const InstallJob &job, const char *cursor, const char *end, unsigned long long count,
                         bool firstForm)
{
    unsigned long long read = 0;
    RecordedDelete entry;
    while (cursor < end) {
        if (read == count || !ReadEntry(&cursor, end, firstForm, &entry) || !IsJobFileName(job, entry.name))
            return false;
        read++;
    }
    return read == count && count > 0 && count <= RECORD_ENTRIES;
}

static void LeaveInKit(const char *name)
{
    if (leftCount < RECORD_ENTRIES)
        strcpy(leftNames[leftCount++], name);
}

static bool Missing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// One recorded source, as the cut left it. Both files are looked at as
// regular files only, without following a link. A source that is anything
// else is no remnant: it is left to its job, which moves a link's file and
// passes over a folder, as for any entry of the kit folder. A copy that is
// anything else counts as unlike its source.
static void FinishDelete(const RecordedDelete &entry, const char *folder)
{
    unsigned long long sourceSize, copySize;
    if (!GetRegularFileSize(entry.name, &sourceSize)) {
        DWORD error = GetLastError();
        if (!Missing(error) && error != LUMENAR_ERROR_NOT_A_FILE && error != LUMENAR_ERROR_LINK) {
            LeaveInKit(entry.name);
            RecordFailedMove(entry.name, error);
        }
        return;
    }
    char copyPath[COPY_PATH_CAPACITY];
    DWORD relation = FILES_DIFFERENT;
    if (!CopyPathOf(copyPath, folder, entry.name) || !GetRegularFileSize(copyPath, &copySize) ||
        !CompareFiles(entry.name, copyPath, &relation))
        relation = FILES_DIFFERENT;
    // The same bytes are in the copy: the delete the cut stopped loses
    // nothing. Only the start of the copy's bytes, where the copy has the
    // size the batch gave it: what the cut left of the source, which holds
    // nothing the copy does not.
    bool remnant = relation == FILES_PREFIX && copySize == entry.copySize;
    if (relation == FILES_SAME_BYTES || remnant) {
        if (!RemoveFile(entry.name)) {
            LeaveInKit(entry.name);
            RecordFailedMove(entry.name, GetLastError(), STEP_REMOVING);
        } else if (remnant) {
            RecordRemovedRemnant(entry.name, folder);
        }
        return;
    }
    // Anything else is never moved over the copy the batch made.
    LeaveInKit(entry.name);
    RecordFailedMove(entry.name, LUMENAR_ERROR_LEFT_BY_CUT);
}

// A record this program did not write is removed unread, and said so.
static void RemoveForeignRecord(DWORD error)
{
    if (RemoveFile(recordPath))
        RecordForeignRecord(error);
}

bool FinishRecordedDeletes()
{
    recordBlocked = false;
    recordWritten = false;
    leftCount = 0;
    // Where every delete is whole after a cut, no record is kept, and a
    // file of the record's name is none of this program's.
    recordKept = DeletesMayBeCutShort(workingDirectory) != 0;
    DWORD length = 0;
    if (!recordKept)
        return true;
    if (!MakeRecordPath()) {
        recordKept = false;
        return true;
    }
    if (!ReadWholeFile(recordPath, record, sizeof record, &length)) {
        DWORD error = GetLastError();
        if (Missing(error))
            return true;
        // A link or anything but a file is none of this program's; a file
        // too long to be a record is taken as torn. One that cannot be
        // read leaves this run unable to tell a remnant from a kit file,
        // so nothing is moved.
        if (error == LUMENAR_ERROR_LINK || error == LUMENAR_ERROR_NOT_A_FILE) {
            RemoveForeignRecord(error);
            return true;
        }
        if (error != ERROR_FILE_TOO_LARGE) {
            RecordUnreadableRecord(error);
            return false;
        }
        length = 0;
    }
    char recordedFolder[FOLDER_CAPACITY];
    const char *cursor, *end;
    unsigned long long count;
    bool firstForm;
    if (!WholeRecord(length, recordedFolder, &cursor, &end, &count, &firstForm)) {
        // Torn before its batch deleted anything.
        RemoveFile(recordPath);
        return true;
    }
    const InstallJob *job = JobOfFolder(recordedFolder);
    if (!job || !EntriesOfJob(*job, cursor, end, count, firstForm)) {
        RemoveForeignRecord(0);
        return true;
    }
    const char *folder = job->folder;
    SetFailedMoveFolder(folder);
    RecordedDelete entry;
    while (cursor < end && ReadEntry(&cursor, end, firstForm, &entry))
        FinishDelete(entry, folder);
    RemoveRecordOnceDeletesAreDurable();
    return true;
}

bool LeftByInterruptedInstall(const char *name)
{
    for (DWORD i = 0; i < leftCount; i++)
        if (strcmp(leftNames[i], name) == 0)
            return true;
    return false;
}
