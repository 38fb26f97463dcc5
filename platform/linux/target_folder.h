// Linux: what the copies into one target folder need to know about it,
// learned once per folder: how a finished copy gets its name there, how
// copies are made durable on its file system, and whether that file system
// keeps inode numbers. The folder is held open from then on, and so is the
// kit folder: every operation in either goes through its descriptor, never
// through its path again, so that a folder renamed or swapped for a link
// meanwhile cannot lead an operation anywhere else.
#ifndef LUMENAR_LINUX_TARGET_FOLDER_H
#define LUMENAR_LINUX_TARGET_FOLDER_H

#include <limits.h>
#include <sys/types.h>

#include "file_system_types.h"

enum NamingStyle {
    // The copy is written as an unnamed file (O_TMPFILE) and linked.
    NAME_BY_LINKING_UNNAMED,
    // Written under a temporary name, then linked to its name (no unnamed
    // files, but hard links).
    NAME_BY_LINK,
    // Renamed with a rename that refuses to replace (no hard links: FAT,
    // exFAT in the kernel).
    NAME_BY_RENAME_NOREPLACE,
    // Renamed once the name was seen to be free (neither: FUSE's FAT32 and
    // exFAT); another process taking the name in between is replaced.
    NAME_BY_RENAME_IF_FREE,
};

struct TargetFolder {
    char path[PATH_MAX];
    size_t length;
    int descriptor;
    // The folder itself, as it was opened.
    dev_t device;
    ino_t inode;
    NamingStyle naming;
    FlushStyle flushing;
    // False where a file may get another inode number while it lives
    // (FAT, exFAT, FUSE without use_ino, some SMB): there a copy cannot be
    // known by its inode.
    bool keepsInodeNumbers;
    // Where the process may not keep a batch's copies open, each copy is
    // written under a temporary name and closed once its write-out has
    // started; the batch's flush opens each again, one at a time.
    bool copiesClosed;
    // How many copies a batch here holds: up to COPY_BATCH_FILES unnamed
    // copies, as many as may stay open; COPY_BATCH_TEMPORARIES where they
    // are held under temporary names, which crowd the folder; one where
    // each copy is flushed by itself.
    unsigned batchFiles;
    // New files here get an access ACL from the folder's default ACL, and
    // their mode from it instead of the creation mask.
    bool hasDefaultAcl;
    // The group a new file here gets: the folder's own where it is
    // set-group-ID, else the process's.
    gid_t newFileGroup;
    // The folder is append-only or immutable (chattr +a, +i): no name in
    // it can be removed or replaced, so an older file is kept and no
    // temporary may be made that could not be removed again.
    bool appendOnly;
};

// A path as the layer reaches it: a folder it holds and the rest of the
// path inside it ("." for the folder itself), or AT_FDCWD and the path as
// given. rest points into the path given.
struct HeldPath {
    int folder;
    const char *rest;
};

// The path through the deepest folder held that it lies in: the target
// folder, then the kit folder.
HeldPath ThroughHeld(const char *path);

// The record of the held folder (the target folder or the kit folder) that
// path names itself, or null.
const TargetFolder *HeldFolder(const char *path);

// The record of the held folder open as descriptor, or null.
const TargetFolder *HeldFolderOf(int descriptor);

// The record of a held folder on the device, or null.
const TargetFolder *HeldFolderOnDevice(dev_t device);

// Opens the folder at path through the held folders, or gives a held
// folder's own descriptor; *opened is the descriptor to close afterwards,
// or -1. -1 with errno set when it cannot be opened.
int FolderDescriptor(const char *path, int *opened);

// Takes the kit folder, which the process has just entered by its path:
// "." is opened and held for the run, and how the folder is flushed is
// learned. Returns the descriptor, or -1 when it cannot be opened (paths
// into it are then used as given).
int HoldKitFolder(const char *path);

// The kit folder's held descriptor, or -1.
int HeldKitFolder();

// Closes the held folders: the run is over.
void LetGoOfFolders();

// 0 while path, the kit folder's own or one inside it, still leads to the
// kit folder held (or path is neither); ENOENT once the kit folder's path
// leads elsewhere (the folder was moved away, or swapped), since what is
// done through its descriptor is then no longer where the run was
// started; the errno of the look when the path cannot be looked at. The
// path is only looked at, never acted on.
int KitFolderMoved(const char *path);

// The folder at path was made by this run (CreateDirectoryA): opening it
// for its job does not follow a link found there, which only another
// process can have put in its place.
void NoteMadeFolder(const char *path);

// The folder of the path newName, or null (with the last error set) when
// it cannot be opened or its name does not fit. The folder is opened
// through the held folders, following a link there (as mv does) unless
// this run made the folder. The answer and its descriptor stay valid until
// a call for another folder.
const TargetFolder *FolderOf(const char *newName);

// The folder itself, by its path; as FolderOf.
const TargetFolder *FolderAt(const char *folder);

// How the file system of an open file or folder is made durable.
FlushStyle FlushStyleOf(int descriptor);

// How a folder is flushed: a held folder's way from its record; another's
// learned once by its path and kept; descriptor is the folder open
// already, or -1.
FlushStyle FlushStyleAt(const char *folder, int descriptor);

#endif
