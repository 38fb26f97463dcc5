// Linux: removing the temporaries being written when the process is asked
// to end. The handler only unlinks names that are already in memory, which
// is safe inside a signal handler, and then ends the process with the
// signal's default action, so that the parent sees how it ended.
#include "pending_temporary.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform_api.h"

// One slot per copy a batch can hold under a temporary name, and one for a
// copy being replaced (an unnamed copy's temporary lives only for that).
enum { PENDING_SLOTS = COPY_BATCH_TEMPORARIES + 1 };

static char pendingNames[PENDING_SLOTS][sizeof(PENDING_COPY::temporary)];
static volatile sig_atomic_t pending[PENDING_SLOTS];

static char ownFileName[PATH_MAX];
static char ownFileFolder[PATH_MAX];
static volatile sig_atomic_t ownFilePending;

// Flushes the own file's folder, and removes the file once that worked:
// syncfs writes the folder's file system out, and fsync of the folder
// reaches the storage where syncfs does not (FUSE). Unless both did, the
// file stays for the next run. Only calls a signal handler may make.
static void FlushAndRemoveOwnFile()
{
    int folder = open(ownFileFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    int synced, flushed;
    while ((synced = syncfs(folder)) != 0 && errno == EINTR) {
    }
    while ((flushed = fsync(folder)) != 0 && errno == EINTR) {
    }
    if (synced == 0 && (flushed == 0 || errno == EINVAL))
        unlink(ownFileName);
    close(folder);
}

static void RemovePendingAndEnd(int signalNumber)
{
    for (int slot = 0; slot < PENDING_SLOTS; slot++)
        if (pending[slot])
            unlink(pendingNames[slot]);
    if (ownFilePending)
        FlushAndRemoveOwnFile();
    signal(signalNumber, SIG_DFL);
    // Blocked while the handler runs, the signal ends the process as soon
    // as the handler returns.
    raise(signalNumber);
}

// A signal that the process was started with ignored (nohup) stays ignored.
static void CatchEndingSignals()
{
    static const int endingSignals[] = { SIGINT, SIGTERM, SIGHUP };
    struct sigaction handler = {};
    handler.sa_handler = RemovePendingAndEnd;
    handler.sa_flags = SA_RESTART;
    sigfillset(&handler.sa_mask);
    for (int signalNumber : endingSignals) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
            sigaction(signalNumber, &handler, nullptr);
    }
}

static void CatchOnce()
{
    static bool caught;
    if (!caught) {
        CatchEndingSignals();
        caught = true;
    }
}

void AddPendingOwnFile(const char *path)
{
    CatchOnce();
    ownFilePending = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    size_t length = strlen(path);
    const char *slash = strrchr(path, '/');
    size_t folderLength = slash ? (size_t)(slash - path) : 0;
    if (length >= sizeof ownFileName)
        return;
    memcpy(ownFileName, path, length + 1);
    if (folderLength == 0) {
        strcpy(ownFileFolder, slash ? "/" : ".");
    } else {
        memcpy(ownFileFolder, path, folderLength);
        ownFileFolder[folderLength] = '\0';
    }
    // The names are whole before the handler may read them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ownFilePending = 1;
}

void ForgetPendingOwnFile(const char *path)
{
    if (ownFilePending && strcmp(path, ownFileName) == 0)
        ownFilePending = 0;
}

int AddPendingTemporary(const char *name)
{
    CatchOnce();
    for (int slot = 0; slot < PENDING_SLOTS; slot++) {
        if (pending[slot])
            continue;
        size_t length = strnlen(name, sizeof pendingNames[slot] - 1);
        memcpy(pendingNames[slot], name, length);
        pendingNames[slot][length] = '\0';
        // The name is whole before the handler may read it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        pending[slot] = 1;
        return slot;
    }
    return -1;
}

void ForgetPendingTemporary(int slot)
{
    if (slot >= 0)
        pending[slot] = 0;
}
