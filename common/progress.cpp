// The run's progress counters. The move is their one writer; readers take
// a snapshot with the GCC atomic built-ins, so that neither side locks.
#include "progress.h"

#include <stdio.h>
#include <string.h>

static unsigned filesDone, filesTotal, kibDone, kibTotal;
static int waiting, totalWanted, totalKnown, cancelled;
static unsigned nameSequence;
static char name[PROGRESS_NAME_CAPACITY];
// The bytes below a whole KiB, which only the move reads.
static unsigned long long bytesDone;

static void Store(unsigned *word, unsigned value)
{
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

static unsigned Load(const unsigned *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

static void StoreFlag(int *flag, int value)
{
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

static int LoadFlag(const int *flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

void ResetProgress(void)
{
    Store(&filesDone, 0);
    Store(&filesTotal, 0);
    Store(&kibDone, 0);
    Store(&kibTotal, 0);
    StoreFlag(&waiting, PROGRESS_NOT_WAITING);
    StoreFlag(&totalWanted, 0);
    StoreFlag(&totalKnown, 0);
    StoreFlag(&cancelled, 0);
    bytesDone = 0;
    SetProgressName("");
}

bool ProgressTotalWanted(void)
{
    return LoadFlag(&totalWanted) && !LoadFlag(&totalKnown);
}

void SetProgressTotal(unsigned long files, unsigned long long bytes)
{
    Store(&filesTotal, (unsigned)files);
    Store(&kibTotal, (unsigned)(bytes >> 10));
    StoreFlag(&totalKnown, 1);
}

// The sequence number is odd while the name is written; each byte is
// stored on its own, so that a reader racing the writer reads bytes, never
// torn values, and then sees the number changed.
void SetProgressName(const char *text)
{
    unsigned sequence = nameSequence + 1;
    __atomic_store_n(&nameSequence, sequence, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < PROGRESS_NAME_CAPACITY; i++)
        __atomic_store_n(&name[i], text[i], __ATOMIC_RELAXED);
    __atomic_store_n(&name[i], '\0', __ATOMIC_RELAXED);
    __atomic_store_n(&nameSequence, sequence + 1, __ATOMIC_RELEASE);
}

void AddProgressDone(unsigned long files, unsigned long long bytes)
{
    bytesDone += bytes;
    Store(&filesDone, Load(&filesDone) + (unsigned)files);
    Store(&kibDone, (unsigned)(bytesDone >> 10));
}

void SetProgressWaiting(int what)
{
    StoreFlag(&waiting, what);
}

bool ProgressCancelled(void)
{
    return LoadFlag(&cancelled) != 0;
}

void WantProgressTotal(void)
{
    StoreFlag(&totalWanted, 1);
}

void CancelProgress(void)
{
    StoreFlag(&cancelled, 1);
}

void ReadProgress(ProgressSnapshot *snapshot)
{
    snapshot->filesDone = Load(&filesDone);
    snapshot->filesTotal = Load(&filesTotal);
    snapshot->kibDone = Load(&kibDone);
    snapshot->kibTotal = Load(&kibTotal);
    snapshot->waiting = LoadFlag(&waiting);
    snapshot->totalKnown = LoadFlag(&totalKnown) != 0;
    snapshot->cancelled = LoadFlag(&cancelled) != 0;
    // A name the writer changed during the copy is read again; after a few
    // tries the last copy is shown as it is, cut to its capacity.
    for (int tries = 0; tries < 8; tries++) {
        unsigned before = __atomic_load_n(&nameSequence, __ATOMIC_ACQUIRE);
        size_t i = 0;
        for (; i + 1 < PROGRESS_NAME_CAPACITY; i++) {
            snapshot->name[i] = __atomic_load_n(&name[i], __ATOMIC_RELAXED);
            if (snapshot->name[i] == '\0')
                break;
        }
        snapshot->name[i] = '\0';
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if ((before & 1) == 0 && __atomic_load_n(&nameSequence, __ATOMIC_RELAXED) == before)
            break;
    }
}

// A count with a comma between each three digits, as "5,020".
static void Grouped(unsigned long value, char *text, size_t capacity)
{
    char digits[24];
    int length = snprintf(digits, sizeof digits, "%lu", value);
    size_t used = 0;
    for (int i = 0; i < length && used + 2 < capacity; i++) {
        if (i > 0 && (length - i) % 3 == 0)
            text[used++] = ',';
        text[used++] = digits[i];
    }
    text[used] = '\0';
}

void FormatProgressLine(const ProgressSnapshot *snapshot, char *line, size_t capacity)
{
    if (snapshot->cancelled) {
        snprintf(line, capacity, "Cancelling: the install stops at its next safe step");
        return;
    }
    if (snapshot->waiting == PROGRESS_WAITING_FOR_LOCK) {
        snprintf(line, capacity, "Waiting for another Lumenar installer in this folder");
        return;
    }
    if (snapshot->waiting == PROGRESS_WAITING_FOR_HOLDER) {
        snprintf(line, capacity, "Waiting for %s, which another program has open", snapshot->name);
        return;
    }
    char done[24], total[24];
    Grouped(snapshot->filesDone, done, sizeof done);
    if (!snapshot->totalKnown) {
        snprintf(line, capacity, "Installing Lumenar: %s %s", done, snapshot->filesDone == 1 ? "file" : "files");
        return;
    }
    Grouped(snapshot->filesTotal, total, sizeof total);
    snprintf(line, capacity, "Installing Lumenar: %s of %s %s", done, total, snapshot->filesTotal == 1 ? "file" : "files");
}

unsigned ProgressPermille(const ProgressSnapshot *snapshot)
{
    if (!snapshot->totalKnown)
        return 0;
    if (snapshot->kibTotal == 0)
        return snapshot->filesTotal == 0 ? 1000 : (unsigned)(1000ull * snapshot->filesDone / snapshot->filesTotal);
    unsigned long long permille = 1000ull * snapshot->kibDone / snapshot->kibTotal;
    return permille > 1000 ? 1000 : (unsigned)permille;
}
