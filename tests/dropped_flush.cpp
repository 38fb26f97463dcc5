// The installer with one of its folder flushes left out, so that the order
// checks of a run (fault_test.cpp on Linux, wine_order_test.py under Wine)
// can show that they see the fault. Only the tests' own builds link this
// file; the program never does. The core's FlushFolder calls come here,
// and each flush is passed on to the layer's except the one left out:
//   LUMENAR_DROP_NAMES_FLUSH     the target folder's flush after the names,
//                                before the batch's deletes;
//   LUMENAR_DROP_LAST_KIT_FLUSH  the kit folder's flush before the report,
//                                the only one made once the record of
//                                deletes is gone.
// Either way the flush counts as done, so the run goes on as the program's
// would and only the order of its calls differs.
#include <string.h>

#ifdef _WIN32
// The Windows layer's folder flush has a file of its own, compiled here
// under another name.
#define FlushFolder FlushFolderOfTheLayer
#include "../platform/windows/flush_folder.cpp"
#undef FlushFolder
#else
// The Linux layer's shares its file with the copy: the build links with
// --wrap for its symbol, which sends the core's calls to __wrap_ and
// leaves the layer's own under __real_.
#include "platform_api.h"
extern "C" BOOL __real__Z11FlushFolderPKc(LPCSTR folder);
static BOOL FlushFolderOfTheLayer(LPCSTR folder)
{
    return __real__Z11FlushFolderPKc(folder);
}
#endif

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
    strcat(path, PATH_SEPARATOR DELETE_RECORD_NAME);
    unsigned long long size;
    return GetRegularFileSize(path, &size);
}

static BOOL FlushOrLeaveOut(LPCSTR folder)
{
    bool kit = IsKitFolder(folder);
    if ((dropNamesFlush && !kit) || (dropLastKitFlush && kit && !RecordIsThere()))
        return 1;
    return FlushFolderOfTheLayer(folder);
}

#ifdef _WIN32
BOOL FlushFolder(LPCSTR folder)
{
    return FlushOrLeaveOut(folder);
}
#else
extern "C" BOOL __wrap__Z11FlushFolderPKc(LPCSTR folder)
{
    return FlushOrLeaveOut(folder);
}
#endif
