// The platform layer's own operations, which both platforms provide under
// the same names: the batched move, the program's own failure codes, and a
// run's start and end with the kit folder's lock. Included by each
// platform's platform_api.h once it has defined PENDING_COPY, a kit file
// on its way into its folder (its copy, written whole but not yet under its
// final name, and what the copy saw of its source, which the delete
// checks; the core reads its sourceName and size, the rest is the
// layer's), and COPY_BATCH_FILES.
#ifndef LUMENAR_LAYER_OPERATIONS_H
#define LUMENAR_LAYER_OPERATIONS_H

// Moving a batch of files, in the order docs/design.md tells: WriteCopy,
// FlushCopies, NameCopy, FlushFolder on the target folder, then
// DeleteCopiedSource; a last FlushFolder on the kit folder. Each fails with
// its reason in GetLastError.
//
// WriteCopy writes existingName's copy for newName without naming it and
// without waiting for the disk. It fails with ERROR_DISK_FULL when space
// ran out; nothing is then left behind. On failure copy->targetFailed
// tells the side: set when making or writing the copy in newName's folder
// failed, clear when opening or reading the source did.
BOOL WriteCopy(LPCSTR existingName, LPCSTR newName, PENDING_COPY *copy);
// How many copies a batch into folder holds, at most COPY_BATCH_FILES.
DWORD CopyBatchLimit(LPCSTR folder);
// True once the data of every copy of the batch is on the disk, or, where
// the file system commits the copies with their names in one journal
// (Linux's ext4 and xfs), written out to the device and waited for, so that
// the FlushFolder after the names makes data and names durable together.
BOOL FlushCopies(PENDING_COPY *copies, DWORD count);
// Puts the batch's durable copy copies[index] under its final name,
// replacing an older file there; newName holds the older file or the whole
// copy, never anything else. It refuses a newName that may not be replaced
// (a folder, the source itself, a copy this run made; on Windows a
// read-only file). The batch's other count - 1 copies are those whose
// sources the layer may hold: on Windows one of them may be the file at
// newName (a hard link of a kit file), let go for the rename. On failure
// the copy is dropped.
BOOL NameCopy(PENDING_COPY *copies, DWORD count, DWORD index);
// True once the names given and removed in folder so far are on the disk.
BOOL FlushFolder(LPCSTR folder);
// True once no change made in folder from now on can reach the disk
// without every change made there so far: at once where the file system
// replays its changes in the order they were made (Linux's ext4 and xfs
// journals), elsewhere by FlushFolder.
BOOL OrderFolder(LPCSTR folder);
// Deletes the copied source, only while its name still leads to the file
// that was copied, unchanged; the record is given up either way.
BOOL DeleteCopiedSource(PENDING_COPY *copy);
// Gives up a move: a copy not yet named is removed, what was held is let
// go; a named copy stays. The last error is left as it was.
void DropCopy(PENDING_COPY *copy);

// A copy given up (DropCopy) whose temporary another program held stays
// behind under its temporary name. At the end of the run each such
// temporary is tried again (RemoveRemainingTemporaries, which waits for
// brief holders as the move does) and those that still remain are told:
// RemainingTemporary gives the index-th one's path, in the code page, and
// the error of its last removal. A run starts with none.
DWORD RemoveRemainingTemporaries(void);
BOOL RemainingTemporary(DWORD index, LPSTR path, DWORD capacity, DWORD *error);

// Whether a delete in folder can be left half done by a power cut, so that
// the run keeps a record of each batch's deletes there: true on FAT and
// exFAT (a file's clusters are freed and its entry removed in two writes,
// and the checker cuts an entry whose clusters are free) and on whatever
// file system the layer does not know; false where the file system's
// journal or log makes each delete whole (ext4 with its journal, xfs,
// btrfs, NTFS, ReFS) or where nothing reaches a disk (tmpfs). Asked once
// a run, for the kit folder.
BOOL DeletesMayBeCutShort(LPCSTR folder);

// Small whole files, for the record of a batch's deletes that the core
// keeps in the kit folder, and for what a run after a cut checks against
// it. Each fails with its reason in GetLastError; a missing file is
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
//
// WriteWholeFile makes path hold exactly the bytes given, and returns
// once they are written out to the disk; they are durable, with the name,
// once FlushFolder on its folder has returned (where one journal holds
// the file system, that flush commits them all). A folder in its place
// fails with LUMENAR_ERROR_NOT_A_FILE.
BOOL WriteWholeFile(LPCSTR path, const void *bytes, DWORD length);
// Reads a whole file of at most capacity bytes; a longer one fails with
// ERROR_FILE_TOO_LARGE. Its name is not followed: a link there fails with
// LUMENAR_ERROR_LINK, anything else but a regular file with
// LUMENAR_ERROR_NOT_A_FILE.
BOOL ReadWholeFile(LPCSTR path, void *buffer, DWORD capacity, DWORD *length);
// Removes a file's name.
BOOL RemoveFile(LPCSTR path);
// A regular file's size. Its name is not followed: a link there fails with
// LUMENAR_ERROR_LINK or LUMENAR_ERROR_NOT_A_FILE, anything else with
// LUMENAR_ERROR_NOT_A_FILE.
BOOL GetRegularFileSize(LPCSTR path, unsigned long long *size);
// How the bytes of the file at first stand to those of the file at
// second, both regular files.
enum {
    FILES_SAME_BYTES,  // two files with the same bytes
    FILES_PREFIX,      // first holds the start of second's bytes, and less
    FILES_DIFFERENT,   // first holds bytes that second does not
    FILES_ONE_FILE,    // both names lead to one file
};
BOOL CompareFiles(LPCSTR first, LPCSTR second, DWORD *relation);

// The program's own reasons for a failed move, where no system code says
// it: codes with bit 29 set, which Windows leaves to applications, so that
// no system code is taken for one. The layer sets them as it sets the
// system's codes; the core shows its own words for them.
#define LUMENAR_ERROR_COPIED_THIS_RUN 0x20000001u  // a copy this run made has the target's name
#define LUMENAR_ERROR_TARGET_IS_SOURCE 0x20000002u // the target is the source itself
#define LUMENAR_ERROR_NOT_A_FILE 0x20000003u       // a FIFO, a socket, a device, a folder
#define LUMENAR_ERROR_DEVICE_NAME 0x20000004u      // a name Windows keeps for a device
#define LUMENAR_ERROR_LINK_TO_NOTHING 0x20000005u  // a link whose file is not there
#define LUMENAR_ERROR_LEFT_BY_CUT 0x20000007u      // a cut left it unlike its copy: it stays
#define LUMENAR_ERROR_LINK 0x20000009u             // a symbolic link (on Windows a reparse point) where a file was wanted
#define LUMENAR_ERROR_READ_ONLY 0x2000000Au        // Windows: the file is read-only, and is not replaced
#define LUMENAR_ERROR_HELD_OPEN 0x2000000Bu        // Windows: held open by a program that shares no delete
#define LUMENAR_ERROR_NOT_A_FOLDER 0x2000000Cu     // a file stands where a target folder should be

// True while path still names the current directory: the same folder, not
// merely one of that name. The current directory goes with its folder when
// the folder is renamed; a path does not. The last error is left as it was.
BOOL IsCurrentDirectory(LPCSTR path);

// A run's start and end, around all else the core does. BeginRun takes
// the kit folder, which is the current directory, and holds it for the
// run, so that a later swap of its path changes no folder the run works
// in; the run begins with no copy its own and no temporary left. EndRun
// lets go of every folder the run held.
void BeginRun(LPCSTR folder);
void EndRun(void);

// One installer at a time in the run's kit folder. The lock waits until no
// other run holds it; when it cannot be had at all, the run goes on
// without it.
void LockKitFolder(void);
void UnlockKitFolder(void);

// The record of a batch's deletes at path is the run's own from
// BeginDeleteRecord, before it is written, to EndDeleteRecord, once it is
// removed. Where a run can be asked to end (Linux's SIGINT, SIGTERM,
// SIGHUP), a run so ended in between flushes the record's folder, so that
// the deletes made so far are on the disk, and then removes it; elsewhere
// the two do nothing.
void BeginDeleteRecord(LPCSTR path);
void EndDeleteRecord(void);

#endif
