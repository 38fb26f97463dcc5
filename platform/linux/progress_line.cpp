// Linux: the progress of a long run, as one line on standard error rewritten
// in place, when standard error is a terminal. A thread of its own writes
// the line once the run has lasted a second, and again from the core's
// counters (common/progress.h) four times a second at most, only when it
// changed; the move only updates the counters. The line is cleared before
// the final message. The thread takes no signal: the handler of the signals
// that end a run runs on the thread that moves.
#include "platform_api.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "../../common/characters.h"
#include "../../common/progress.h"

enum { SHOW_AFTER_MILLISECONDS = 1000, UPDATE_MILLISECONDS = 250, LINE_CAPACITY = 1024, BAR_WIDTH = 20 };

static pthread_t lineThread;
static bool threadRunning;
static pthread_mutex_t stopLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t stopSignal;
static bool stopLine;
static bool lineShown;

// Waits until the run is over or the time has passed; true when it is over.
static bool WaitForStop(long milliseconds)
{
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&stopLock);
    while (!stopLine && pthread_cond_timedwait(&stopSignal, &stopLock, &until) != ETIMEDOUT) {
    }
    bool stopped = stopLine;
    pthread_mutex_unlock(&stopLock);
    return stopped;
}

static void WriteAll(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= (size_t)written;
    }
}

// The line: what is done, the bar by bytes, and the name being moved,
// escaped as the report escapes names so that no name drives the terminal,
// and cut, whole characters only, to one column less than the terminal
// has, so that it never wraps.
static void FormatLine(const ProgressSnapshot *snapshot, char *line, size_t capacity)
{
    char status[PROGRESS_LINE_CAPACITY];
    FormatProgressLine(snapshot, status, sizeof status);
    static char name[PROGRESS_NAME_CAPACITY * ESCAPED_BYTES_PER_BYTE];
    EscapeText(snapshot->waiting == PROGRESS_NOT_WAITING ? snapshot->name : "", name);
    char bar[BAR_WIDTH + 1];
    unsigned permille = ProgressPermille(snapshot);
    for (int i = 0; i < BAR_WIDTH; i++)
        bar[i] = (unsigned)i * 1000 < permille * BAR_WIDTH ? '#' : '.';
    bar[BAR_WIDTH] = '\0';
    if (snapshot->totalKnown && snapshot->waiting == PROGRESS_NOT_WAITING && !snapshot->cancelled)
        snprintf(line, capacity, "%s [%s] %u%%%s%.800s", status, bar, permille / 10, name[0] ? " " : "", name);
    else
        snprintf(line, capacity, "%s", status);
    struct winsize size;
    size_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    size_t kept = 0;
    while (line[kept] != '\0') {
        size_t next = kept + CharacterLength(line + kept);
        if (next > columns)
            break;
        kept = next;
    }
    line[kept] = '\0';
}

static void *ShowLine(void *)
{
    if (WaitForStop(SHOW_AFTER_MILLISECONDS))
        return nullptr;
    WantProgressTotal();
    static char line[LINE_CAPACITY], shown[LINE_CAPACITY], written[LINE_CAPACITY + 8];
    static ProgressSnapshot snapshot;
    do {
        ReadProgress(&snapshot);
        FormatLine(&snapshot, line, sizeof line);
        if (!lineShown || strcmp(line, shown) != 0) {
            strcpy(shown, line);
            // Back to the line's start, the new text, and the rest of the
            // old line cleared.
            int length = snprintf(written, sizeof written, "\r%.*s\033[K", LINE_CAPACITY - 1, line);
            WriteAll(written, (size_t)length);
            lineShown = true;
        }
    } while (!WaitForStop(UPDATE_MILLISECONDS));
    if (lineShown)
        WriteAll("\r\033[K", 4);
    return nullptr;
}

void ShowProgress(LPCSTR)
{
    if (!isatty(STDERR_FILENO))
        return;
    pthread_condattr_t clock;
    pthread_condattr_init(&clock);
    pthread_condattr_setclock(&clock, CLOCK_MONOTONIC);
    pthread_cond_init(&stopSignal, &clock);
    pthread_condattr_destroy(&clock);
    stopLine = false;
    lineShown = false;
    // The thread starts with every signal blocked, and this thread's mask
    // is put back at once.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    threadRunning = pthread_create(&lineThread, nullptr, ShowLine, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void HideProgress(void)
{
    if (!threadRunning)
        return;
    pthread_mutex_lock(&stopLock);
    stopLine = true;
    pthread_cond_signal(&stopSignal);
    pthread_mutex_unlock(&stopLock);
    pthread_join(lineThread, nullptr);
    threadRunning = false;
}
