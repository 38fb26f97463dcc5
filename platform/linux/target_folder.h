// Linux: what the copies into one target folder need to know about it,
// learned once per folder: how a finished copy gets its name there, how
// copies are made durable on its file system, and whether that file system
// keeps inode numbers.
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
};

// The folder of the path newName, or null (with the last error set) when
// it cannot be opened or its name does not fit. The answer stays valid
// until a call for another folder.
const TargetFolder *FolderOf(const char *newName);

// The folder itself, by its path; as FolderOf.
const TargetFolder *FolderAt(const char *folder);

// The record of folder when it is the one FolderOf or FolderAt answered
// last, else null; nothing is learned.
const TargetFolder *KnownFolder(const char *folder);

// How the file system of an open file or folder is made durable.
FlushStyle FlushStyleOf(int descriptor);

// How a folder that is no target (the kit folder) is flushed, learned once
// by its path and kept; descriptor is the folder open already, or -1.
FlushStyle FlushStyleAt(const char *folder, int descriptor);

#endif
