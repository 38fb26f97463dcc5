// Linux: the one table of file-system types the layer knows, by the magic
// numbers of <linux/magic.h> (written out, so that no kernel header is
// needed to build).
#include "file_system_types.h"

static const FileSystemType fileSystemTypes[] = {
    { EXT4_MAGIC, FLUSH_ONE_JOURNAL, true, true }, // ext2, ext3, ext4 (a journal is looked for)
    { 0x58465342, FLUSH_ONE_JOURNAL, true, true }, // xfs
    { 0x9123683E, FLUSH_FILE_SYSTEM, true, true }, // btrfs
    { 0x01021994, FLUSH_NOTHING, true, true },     // tmpfs
    { 0x858458F6, FLUSH_NOTHING, true, true },     // ramfs
    { 0x4d44, FLUSH_FILE_SYSTEM, false, false },    // FAT (vfat, msdos): numbered as read in
    { 0x2011BAB0, FLUSH_FILE_SYSTEM, false, false }, // exFAT
    { 0x65735546, FLUSH_EACH_FILE, false, false },  // FUSE: without use_ino, numbered by name
    { 0x6969, FLUSH_EACH_FILE, true, false },       // NFS
    { 0x517B, FLUSH_EACH_FILE, true, false },       // SMB
    { 0xFF534D42, FLUSH_EACH_FILE, false, false },  // CIFS
    { 0xFE534D42, FLUSH_EACH_FILE, false, false },  // SMB2
    { 0x786F4256, FLUSH_EACH_FILE, false, false },  // VirtualBox shared folders
};

FileSystemType FileSystemTypeOf(unsigned long magic)
{
    for (const FileSystemType &type : fileSystemTypes)
        if (type.magic == magic)
            return type;
    return { magic, FLUSH_FILE_SYSTEM, true, false };
}
