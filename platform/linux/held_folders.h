// Linux: the two folders a run holds open, each with its facts
// (folder_facts.h): the kit folder, from the run's start, and the target
// folder of the copies, opened when a copy asks for another folder than
// the one held. Every operation in either goes through its descriptor,
// never through its path again, so that a folder renamed or swapped for a
// link meanwhile cannot lead an operation anywhere else.
#ifndef LUMENAR_LINUX_HELD_FOLDERS_H
#define LUMENAR_LINUX_HELD_FOLDERS_H

#include <stddef.h>
#include <sys/types.h>

#include "folder_facts.h"

// The folder part of path, up to its last '/': "." for a bare name, "/"
// for a name in the root. *folder is set to its start; returns its length
// (the part is not terminated).
size_t FolderPart(const char *path, const char **folder);

// The part of path after its last '/'.
const char *LastName(const char *path);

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

// The facts of the held folder that path names itself, or null.
const FolderFacts *HeldFolder(const char *path);

// The facts of the held folder open as descriptor, or null.
const FolderFacts *HeldFolderOf(int descriptor);

// The facts of a held folder on the device, or null.
const FolderFacts *HeldFolderOnDevice(dev_t device);

// How the folder open as descriptor is flushed: a held folder's way, or
// its file system's, asked now.
const FlushMethods *FolderFlush(int descriptor);

// Opens the folder at path through the held folders, or gives a held
// folder's own descriptor; *opened is the descriptor to close afterwards,
// or -1. -1 with errno set when it cannot be opened.
int FolderDescriptor(const char *path, int *opened);

// Takes the kit folder, which the process has just entered by its path:
// "." is opened and held for the run, and its facts learned. Target
// folders' batches may hold up to mayStayOpen unnamed copies. Returns the
// descriptor, or -1 when it cannot be opened (paths into it are then used
// as given).
int HoldKitFolder(const char *path, unsigned mayStayOpen);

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

// The target folder of the path newName, or null (with the last error set)
// when it cannot be opened or its name does not fit. The folder is opened
// through the held folders, following a link there (as mv does) unless
// this run made the folder. The answer and its descriptor stay valid until
// a call for another folder.
const FolderFacts *FolderOf(const char *newName);

// The target folder itself, by its path; as FolderOf.
const FolderFacts *FolderAt(const char *folder);

#endif
