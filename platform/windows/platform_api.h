// The operating-system operations the installer core calls: on Windows they
// are the system's own, from KERNEL32 and USER32, except for the few below
// that the layer provides itself under the system's names.
#ifndef LUMENAR_PLATFORM_API_H
#define LUMENAR_PLATFORM_API_H

#include <windows.h>

// The path separator of this platform, as a text and as a character.
#define PATH_SEPARATOR "\\"
#define PATH_SEPARATOR_CHAR '\\'

// Names that come through the code page exactly. The core calls these by
// the system's names; the layer's own versions (names.cpp) ask the system in
// UTF-16 and convert without best fit, so a name is either the one on disk
// or marked with '?'. The current directory is refused when it does not
// convert exactly, or when it is the Windows or the system folder.
DWORD WINAPI LosslessGetCurrentDirectoryA(DWORD length, LPSTR buffer);
HANDLE WINAPI LosslessFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA record);
BOOL WINAPI LosslessFindNextFileA(HANDLE search, LPWIN32_FIND_DATAA record);
#define GetCurrentDirectoryA LosslessGetCurrentDirectoryA
#define FindFirstFileA LosslessFindFirstFileA
#define FindNextFileA LosslessFindNextFileA

// Characters that no Windows file name holds: a found name with one of them
// is not used as a name.
#define NAME_FORBIDDEN_CHARACTERS "\\/:*?\"<>|"

// A kit file on its way into its folder: its copy, written whole under a
// temporary name but not yet under its final one, and what the copy saw of
// its source (held open), which the delete checks. WriteCopy fills it; it
// is given up by DeleteCopiedSource or DropCopy. The core reads sourceName
// and size; the rest is the layer's. Paths are "\\?\" paths (no MAX_PATH
// limit), 800 UTF-16 units at most.
typedef struct {
    char sourceName[MAX_PATH];
    unsigned long long size;
    WCHAR source[800];
    WCHAR target[800];
    WCHAR temporary[800];
    HANDLE named;   // the source's entry, held from the copy to its delete
    HANDLE content; // what the bytes came from: the same, or a link's file
    BY_HANDLE_FILE_INFORMATION namedInfo, contentInfo;
    BY_HANDLE_FILE_INFORMATION copyInfo; // the copy itself, as written
    DWORD waited;   // milliseconds waited for other programs holding it
    BOOL durable;   // the copy's data is on the disk already
    BOOL isNamed;   // the copy is under its final name
} PENDING_COPY;

// How many copies a batch may hold.
enum { COPY_BATCH_FILES = 256 };

// Moving a batch of files: each copy is written (WriteCopy), then one flush
// makes every copy of the batch durable (FlushCopies), then each gets its
// final name (NameCopy), one flush makes the names durable (FlushFolder on
// the target folder), and only then is each source deleted
// (DeleteCopiedSource). A last FlushFolder on the kit folder makes the
// deletes durable. Not system operations but the platform layer's own; each
// fails with its reason in GetLastError. A file another program holds for
// a moment (a virus scanner) is waited for, a few seconds at most.
//
// WriteCopy writes existingName's copy for newName without naming it and
// without waiting for the disk. It fails with ERROR_DISK_FULL when space
// ran out; nothing is then left behind.
BOOL WriteCopy(LPCSTR existingName, LPCSTR newName, PENDING_COPY *copy);
// How many copies a batch into folder holds, at most COPY_BATCH_FILES.
DWORD CopyBatchLimit(LPCSTR folder);
// True once the data of every copy of the batch is on the disk.
BOOL FlushCopies(PENDING_COPY *copies, DWORD count);
// Puts a durable copy under its final name, replacing an older file there;
// newName holds the older file or the whole copy, never anything else. It
// refuses a newName that may not be replaced (a folder, a read-only file,
// the source itself, a copy this run made). On failure the copy is
// dropped.
BOOL NameCopy(PENDING_COPY *copy);
// True once the names given and removed in folder so far are on the disk.
BOOL FlushFolder(LPCSTR folder);
// Deletes the copied source, only while its name still leads to the file
// that was copied, unchanged; the record is given up either way.
BOOL DeleteCopiedSource(PENDING_COPY *copy);
// Gives up a move: a copy not yet named is removed, what was held is let
// go; a named copy stays. The last error is left as it was.
void DropCopy(PENDING_COPY *copy);

// The program's own reasons for a failed move, where no system code says
// it: codes with bit 29 set, which Windows leaves to applications, so that
// no system code is taken for one. The layer sets them as it sets the
// system's codes; the core shows its own words for them.
#define LUMENAR_ERROR_COPIED_THIS_RUN 0x20000001u  // a copy this run made has the target's name
#define LUMENAR_ERROR_TARGET_IS_SOURCE 0x20000002u // the target is the source itself
#define LUMENAR_ERROR_NOT_A_FILE 0x20000003u       // a folder, a device

// Not a system operation but the platform layer's own: one installer at a
// time in a kit folder. The lock waits until no other run holds it; when it
// cannot be had at all, the run goes on without it.
void LockKitFolder(LPCSTR folder);
void UnlockKitFolder(void);

#endif
