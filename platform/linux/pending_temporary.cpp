// Linux: removing the temporaries being written when the process is asked
// to end. The handler only unlinks names that are already in memory, each
// through the descriptor of the folder it was made in, which is safe inside
// a signal handler and reaches that folder whatever its path leads to now,
// and then ends the process with the signal's default action, so that the
// parent sees how it ended.
#include "pending_temporary.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "held_folders.h"
#include "platform_api.h"

// One slot per copy a batch can hold under a temporary name, and one for a
// copy being replaced (an unnamed copy's temporary lives only for that).
enum { PENDING_SLOTS = COPY_BATCH_TEMPORARIES + 1 };

static char pendingNames[PENDING_SLOTS][sizeof(PENDING_COPY::temporary)];
static int pendingFolders[PENDING_SLOTS];
static volatile sig_atomic_t pending[PENDING_SLOTS];

// The own file: its path, its name in ownFileDescriptor's folder, and the
// folder's path, used where no folder is held.
static char ownFilePath[PATH_MAX];
static char ownFileName[PATH_MAX];
static char ownFileFolder[PATH_MAX];
static int ownFileDescriptor = AT_FDCWD;
static bool (*ownFileFlush)(int folder);
static volatile sig_atomic_t ownFilePending;

// Flushes the own file's folder in its way (FlushMethods::names, which
// makes only calls a signal handler may make), and removes the file once
// that worked; else the file stays for the next run.
static void FlushAndRemoveOwnFile()
{
    bool held = ownFileDescriptor != AT_FDCWD;
    int folder = held ? ownFileDescriptor : open(ownFileFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    if (ownFileFlush(folder))
        unlinkat(held ? folder : AT_FDCWD, held ? ownFileName : ownFilePath, 0);
    if (!held)
        close(folder);
}

static void RemovePendingAndEnd(int signalNumber)
{
    for (int slot = 0; slot < PENDING_SLOTS; slot++)
        if (pending[slot])
            unlinkat(pendingFolders[slot], pendingNames[slot], 0);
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

// Copies text into slot when it fits.
static bool Keep(char *slot, size_t capacity, const char *text, size_t length)
{
    if (length >= capacity)
        return false;
    memcpy(slot, text, length);
    slot[length] = '\0';
    return true;
}

void AddPendingOwnFile(int folder, const char *name, const char *path, const FlushMethods *flush)
{
    CatchOnce();
    ownFilePending = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const char *folderPath;
    size_t folderLength = FolderPart(path, &folderPath);
    // A name further down than the folder held is flushed through its own
    // folder's path.
    if (strchr(name, '/'))
        folder = AT_FDCWD;
    if (!Keep(ownFilePath, sizeof ownFilePath, path, strlen(path)) ||
        !Keep(ownFileName, sizeof ownFileName, name, strlen(name)) ||
        !Keep(ownFileFolder, sizeof ownFileFolder, folderPath, folderLength))
        return;
    ownFileDescriptor = folder;
    ownFileFlush = flush->names;
    // The names are whole before the handler may read them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ownFilePending = 1;
}

void ForgetPendingOwnFile()
{
    ownFilePending = 0;
}

int AddPendingTemporary(int folder, const char *name)
{
    CatchOnce();
    for (int slot = 0; slot < PENDING_SLOTS; slot++) {
        if (pending[slot])
            continue;
        size_t length = strnlen(name, sizeof pendingNames[slot] - 1);
        memcpy(pendingNames[slot], name, length);
        pendingNames[slot][length] = '\0';
        pendingFolders[slot] = folder;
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
