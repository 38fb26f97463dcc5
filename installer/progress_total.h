// The number of kit files a run will have handled in all, for the progress
// shown: counted once, when the layer first shows it, so that a run that
// ends before pays nothing for it.
#ifndef LUMENAR_PROGRESS_TOTAL_H
#define LUMENAR_PROGRESS_TOTAL_H

#include "install_jobs.h"

// The kit files that the jobs from `from` to the table's end would move
// now, and their bytes, by a search of their own beside the move's.
void CountJobFiles(const InstallJob *from, unsigned long *files, unsigned long long *bytes);

#endif
