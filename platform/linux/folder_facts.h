// Linux: what the layer knows of a folder it works in, learned once when
// the folder is opened and asked by every operation there, as a file's
// methods are picked once when it is opened: how a copy is named, how
// copies and names are made durable, whether a file keeps its inode
// number, whether a delete is whole after a cut, whether ACLs are kept,
// and whether names there may be replaced. The folders themselves are
// held in held_folders.cpp.
#ifndef LUMENAR_LINUX_FOLDER_FACTS_H
#define LUMENAR_LINUX_FOLDER_FACTS_H

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "file_system_types.h"
#include "platform_api.h"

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

// How a file system's copies and names are made durable, one set per
// flush style of the table of types (file_system_types.h). Each function
// is true when it worked, else false with errno set.
struct FlushMethods {
    // A copy just written, before the batch's flush: one that stays open
    // until it is named, and one closed now, under a temporary name.
    bool (*copyWritten)(int copy);
    bool (*copyClosing)(int copy);
    // The batch's copies, before any is named; folder is their folder.
    bool (*batch)(int folder, const PENDING_COPY *copies, DWORD count);
    // The names given and removed in the folder so far.
    bool (*names)(int folder);
    // A small whole file the layer writes itself (the record of deletes),
    // whose folder's names are flushed next.
    bool (*wholeFile)(int file);
    // One journal replays every change in the order it was made (ext4,
    // xfs): no flush is needed to keep a later change from reaching the
    // disk before an earlier one.
    bool keepsOrder;
    // syncfs does not reach the storage (FUSE, network file systems): each
    // copy is flushed as it is written and is a batch of its own; a look
    // right after a copy may answer from older attributes; and the kernel
    // does not check permissions itself.
    bool eachCopyAlone;
};

struct FolderFacts {
    char path[PATH_MAX];
    size_t length;
    int descriptor = -1; // -1: not held
    // The folder itself, as it was opened.
    dev_t device;
    ino_t inode;
    const FlushMethods *flush;
    // False where a file may get another inode number while it lives
    // (FAT, exFAT, FUSE without use_ino, some SMB): there a file cannot be
    // known by its inode.
    bool keepsIdentities;
    // A delete is whole after a power cut (a journal or log holds it, or
    // nothing reaches a disk).
    bool wholeDeletes;
    // The file system keeps POSIX ACLs.
    bool holdsAcls;
    // The folder is append-only or immutable (chattr +a, +i): no name in
    // it can be removed or replaced, so an older file is kept and no
    // temporary may be made that could not be removed again.
    bool appendOnly;
    // New files here get an access ACL from the folder's default ACL, and
    // their mode from it instead of the creation mask.
    bool hasDefaultAcl;
    // The group a new file here gets: the folder's own where it is
    // set-group-ID, else the process's.
    gid_t newFileGroup;
    // The rest is learned only for a folder that copies go into.
    NamingStyle naming;
    // How many copies a batch here holds: up to COPY_BATCH_FILES unnamed
    // copies, as many as may stay open; COPY_BATCH_TEMPORARIES where they
    // are held under temporary names, which crowd the folder; one where
    // each copy is flushed by itself.
    unsigned batchFiles;
};

// The facts of the folder open as descriptor, at path[0..length), whose
// status is given, of its file system and of the folder itself. False
// (with the last error set) when they cannot all be read.
bool LearnFolderFacts(FolderFacts *facts, const char *path, size_t length, int descriptor, const struct stat &status);

// Adds what copies into the folder need: how they are named and how many
// a batch holds, mayStayOpen being how many copies the process may keep
// open (see BeginRun).
void LearnCopyFacts(FolderFacts *facts, unsigned mayStayOpen);

// The entry in the table of types of the file system that the open file
// or folder is on, with an ext4 that has no journal flushed the safe way,
// and its deletes not known to be whole. One that cannot be asked gets the
// safe way, counts as numbering files anew, and as one whose deletes a cut
// may leave half done. For a folder the layer does not hold.
FileSystemType FileSystemOf(int descriptor);

// The flush methods of that file system.
const FlushMethods *FlushMethodsOf(int descriptor);

#endif
