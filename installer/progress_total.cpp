// The count of the kit files still to be moved, by the rules the move
// itself picks them by.
#include "progress_total.h"

#include "platform_api.h"

void CountJobFiles(const InstallJob *from, unsigned long *files, unsigned long long *bytes)
{
    *files = 0;
    *bytes = 0;
    for (const InstallJob *job = from; job && job < installJobs + INSTALL_JOB_COUNT; job++) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(job->pattern, &found);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsJobFileName(*job, found.cFileName))
                continue;
            unsigned long long size = 0;
            // A file whose size cannot be had counts with none.
            if (!GetRegularFileSize(found.cFileName, &size))
                size = 0;
            (*files)++;
            *bytes += size;
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
}
