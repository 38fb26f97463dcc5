// The installer with one of its folder flushes left out, so that the order
// check of a run under Wine (wine_order_test.py) can show that it sees the
// fault. Only the test's own builds link this file; the program never does.
// The layer's FlushFolder is compiled here under another name, and the one
// the core calls passes each flush to it except the one left out:
//   LUMENAR_DROP_NAMES_FLUSH     the target folder's flush after the names,
//                                before the batch's deletes;
//   LUMENAR_DROP_LAST_KIT_FLUSH  the kit folder's flush before the box,
//                                the only one made once the record of
//                                deletes is gone.
// Either way the flush counts as done, so the run goes on as the program's
// would and only the order of its calls differs.
#include <string.h>

#define FlushFolder FlushFolderOfTheLayer
#include "../platform/windows/flush_folder.cpp"
#undef FlushFolder

#include "../installer/delete_record.h"
#include "../installer/install_paths.h"

#if defined(LUMENAR_DROP_NAMES_FLUSH)
static const bool dropNamesFlush = true, dropLastKitFlush = false;
#elif defined(LUMENAR_DROP_LAST_KIT_FLUSH)
static const bool dropNamesFlush = false, dropLastKitFlush = true;
#else
#error "dropped_flush.cpp is built with the flush it leaves out defined"
#endif

static bool IsKitFolder(LPCSTR folder)
{
    return strcmp(folder, ".") == 0 || strcmp(folder, workingDirectory) == 0;
}

static bool RecordIsThere()
{
    char path[INSTALL_PATH_CAPACITY + sizeof DELETE_RECORD_NAME + 1];
    strcpy(path, workingDirectory);
    strcat(path, "\\" DELETE_RECORD_NAME);
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

BOOL FlushFolder(LPCSTR folder)
{
    bool kit = IsKitFolder(folder);
    if ((dropNamesFlush && !kit) || (dropLastKitFlush && kit && !RecordIsThere()))
        return 1;
    return FlushFolderOfTheLayer(folder);
}
