// Linux: removing the temporary being written when the process is asked to
// end. The handler only unlinks a name that is already in memory, which is
// safe inside a signal handler, and then ends the process with the
// signal's default action, so that the parent sees how it ended.
#include "pending_temporary.h"

#include <atomic>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static char pendingName[PATH_MAX];
static volatile sig_atomic_t pending;

static void RemovePendingAndEnd(int signalNumber)
{
    if (pending)
        unlink(pendingName);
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

void SetPendingTemporary(const char *name)
{
    static bool caught;
    if (!caught) {
        CatchEndingSignals();
        caught = true;
    }
    pending = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    size_t length = strnlen(name, sizeof pendingName - 1);
    memcpy(pendingName, name, length);
    pendingName[length] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    pending = 1;
}

void ClearPendingTemporary()
{
    pending = 0;
}

void RemovePendingTemporary()
{
    if (pending)
        unlink(pendingName);
    pending = 0;
}
