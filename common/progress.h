// What a run has done so far, for the progress a layer shows while the run
// lasts: counters the move updates as it goes, and that the layer's own
// thread only reads, so that showing them never holds the move up. Each
// counter is one aligned 32-bit word; the name being moved is kept under a
// sequence number that a reader checks before and after its copy.
#ifndef LUMENAR_PROGRESS_H
#define LUMENAR_PROGRESS_H

#include <stddef.h>

enum { PROGRESS_NAME_CAPACITY = 260, PROGRESS_LINE_CAPACITY = 160 };

// What the run waits for, when it waits.
enum ProgressWait {
    PROGRESS_NOT_WAITING,
    PROGRESS_WAITING_FOR_LOCK,   // another installer in the kit folder
    PROGRESS_WAITING_FOR_HOLDER, // another program holds the file named
};

// One consistent reading of the counters. Bytes are counted in KiB, so
// that a word holds 4 TiB.
struct ProgressSnapshot {
    unsigned long filesDone, filesTotal;
    unsigned long kibDone, kibTotal;
    int waiting;
    bool totalKnown, cancelled;
    char name[PROGRESS_NAME_CAPACITY];
};

// The move's side. A run starts with everything zero (ResetProgress).
void ResetProgress(void);
// The total is counted once a layer shows the progress (it asks with
// WantProgressTotal), never in a run that ends before.
bool ProgressTotalWanted(void);
void SetProgressTotal(unsigned long files, unsigned long long bytes);
void SetProgressName(const char *name);
void AddProgressDone(unsigned long files, unsigned long long bytes);
void SetProgressWaiting(int waiting);
bool ProgressCancelled(void);

// The layer's side: any thread.
void WantProgressTotal(void);
void CancelProgress(void);
void ReadProgress(ProgressSnapshot *snapshot);
// The snapshot's first line ("Installing Lumenar: 1,234 of 5,020 files", or
// what the run waits for), and how far the bar is, in thousandths.
void FormatProgressLine(const ProgressSnapshot *snapshot, char *line, size_t capacity);
unsigned ProgressPermille(const ProgressSnapshot *snapshot);

#endif
