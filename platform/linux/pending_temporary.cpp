// Linux: removing the temporaries being written when the process is asked
// to end. The handler only unlinks names that are already in memory, which
// is safe inside a signal handler, and then ends the process with the
// signal's default action, so that the parent sees how it ended.
#include "pending_temporary.h"

#include <atomic>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "platform_api.h"

// One slot per copy a batch can hold, and one for a copy being replaced.
enum { PENDING_SLOTS = COPY_BATCH_FILES + 1 };

static char pendingNames[PENDING_SLOTS][sizeof(PENDING_COPY::temporary)];
static volatile sig_atomic_t pending[PENDING_SLOTS];

static void RemovePendingAndEnd(int signalNumber)
{
    for (int slot = 0; slot < PENDING_SLOTS; slot++)
        if (pending[slot])
            unlink(pendingNames[slot]);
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

int AddPendingTemporary(const char *name)
{
    static bool caught;
    if (!caught) {
        CatchEndingSignals();
        caught = true;
    }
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
