// Linux: what the installer needs to know about a file system, by its type
// (statfs's f_type): how a batch of copies is made durable on it, and
// whether it keeps a file's inode number for the file's life.
#ifndef LUMENAR_LINUX_FILE_SYSTEM_TYPES_H
#define LUMENAR_LINUX_FILE_SYSTEM_TYPES_H

enum FlushStyle {
    // Nothing there reaches a disk (tmpfs, ramfs): nothing to flush.
    FLUSH_NOTHING,
    // One journal holds every file's metadata (ext4 with its journal,
    // xfs): the batch's flush starts the write-out of the copies it holds
    // open (one under a temporary name started as it was written), waits
    // for every copy's data, and the target folder's fsync then
    // commits the journal, which holds the names and every earlier change
    // (the copies' allocations and sizes), and flushes the device's cache
    // before the commit: one commit a batch for copies and names alike.
    FLUSH_ONE_JOURNAL,
    // A kernel file system this table cannot reason about, or one without
    // a journal (FAT, exFAT, ext4 made without one), or btrfs, where an
    // fsync commits only its own file's log (each copy's fsync and the
    // folder's lost named copies in the block-layer crash test): one syncfs
    // writes out and commits everything on it, and a folder's fsync
    // flushes the device's cache where syncfs only writes.
    FLUSH_FILE_SYSTEM,
    // syncfs does not reach the storage (FUSE, network file systems): each
    // copy is flushed by fsync as it is written, one copy a batch, and a
    // folder's names by fsync of the folder.
    FLUSH_EACH_FILE,
};

struct FileSystemType {
    unsigned long magic; // statfs's f_type
    FlushStyle flushing;
    bool keepsInodeNumbers; // false: a file may be numbered anew while it lives
    // True where a delete is whole after a power cut: a journal or log
    // holds it (ext4 with its journal, xfs, btrfs), or nothing reaches a
    // disk (tmpfs). FUSE and network file systems count as not, since
    // what lies below them is not known.
    bool wholeDeletes;
};

// The entry for a file system type; an unknown one gets the safe flush
// (FLUSH_FILE_SYSTEM), counts as keeping inode numbers, as the kernel's
// own file systems do, and as one whose deletes a cut may leave half done.
FileSystemType FileSystemTypeOf(unsigned long magic);

// The ext4 magic: its flush style depends on whether it has a journal.
enum : unsigned long { EXT4_MAGIC = 0xEF53 };

#endif
