// The fixed table of jobs, each a pattern and the subfolder its files go
// to, and what a kit file's name may be.
#ifndef LUMENAR_INSTALL_JOBS_H
#define LUMENAR_INSTALL_JOBS_H

#include <stddef.h>

struct InstallJob {
    const char *pattern;
    // The folder's name in the kit folder ("INCLUDE").
    const char *folder;
};

enum { INSTALL_JOB_COUNT = 2 };
extern const InstallJob installJobs[INSTALL_JOB_COUNT];

// The job whose folder is named folder exactly; null when none is.
const InstallJob *JobOfFolder(const char *folder);

// Whether a name holds a character that no name can hold here (a path
// separator; on Windows also a drive colon or a stream's): such a name
// would name another file than the one it was found as.
bool HoldsForbiddenCharacter(const char *name);

// Whether name is one plain name in the kit folder that the job moves: no
// forbidden character, not "." or "..", and matching the job's pattern.
bool IsJobFileName(const InstallJob &job, const char *name);

#endif
