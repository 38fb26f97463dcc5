// The job table and the rule for a kit file's name.
#include "install_jobs.h"

#include <string.h>

#include "platform_api.h"

#include "../common/characters.h"
#include "../common/wildcard.h"

const InstallJob installJobs[INSTALL_JOB_COUNT] = {
    { "*.h", "INCLUDE" },
    { "*.lib", "LIB" },
};

const InstallJob *JobOfFolder(const char *folder)
{
    for (const InstallJob &job : installJobs)
        if (strcmp(job.folder, folder) == 0)
            return &job;
    return nullptr;
}

// The scan goes by characters, since the second byte of a double-byte
// character can be a backslash's byte.
bool HoldsForbiddenCharacter(const char *name)
{
    while (*name != '\0') {
        size_t length = CharacterLength(name);
        if (length == 1 && strchr(NAME_FORBIDDEN_CHARACTERS, *name))
            return true;
        name += length;
    }
    return false;
}

bool IsJobFileName(const InstallJob &job, const char *name)
{
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !HoldsForbiddenCharacter(name) &&
           MatchesWildcard(job.pattern, name);
}
