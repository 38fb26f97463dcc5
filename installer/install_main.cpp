// The install sequence: fill the installer paths, run the jobs in order,
// then tell the user how it went.
#include "install_main.h"

#include <string.h>

#include "delete_record.h"
#include "failed_moves.h"
#include "install_jobs.h"
#include "install_paths.h"
#include "move_files.h"
#include "../messages/message_box.h"

char workingDirectory[INSTALL_PATH_CAPACITY];

static const char successMessage[] = "Lumenar successfully installed!";
static const char unusableDirectoryMessage[] =
    "Lumenar could not be installed: the current directory cannot be used.";

// A message the user could not be shown leaves the caller without the
// result, so the run fails with a status of its own, whatever it did.
enum { MESSAGE_NOT_SHOWN_STATUS = 2 };

// Shows the message and gives the exit status: status, or the one for a
// message that was not shown.
static int Tell(const char *message, int status)
{
    return ShowMessageBox(message) ? status : MESSAGE_NOT_SHOWN_STATUS;
}

// The current directory must be had, fit a buffer of 499 with its
// terminator, and be enterable by that path; otherwise target paths would
// be built from the wrong place (an empty root would mean the file-system
// root) or could not be followed at all (a folder above the kit that the
// user may not search). All of it is checked before anything is created.
enum { CURRENT_DIRECTORY_LENGTH = INSTALL_PATH_CAPACITY - 1 };

int WINAPI InstallMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    ClearFailedMoves();

    DWORD length = GetCurrentDirectoryA(CURRENT_DIRECTORY_LENGTH, workingDirectory);
    if (length == 0 || length >= CURRENT_DIRECTORY_LENGTH || !SetCurrentDirectoryA(workingDirectory)) {
        workingDirectory[0] = '\0';
        return Tell(unusableDirectoryMessage, 1);
    }

    BeginRun(workingDirectory);
    // Another installer in this folder finishes its moves first; the lock
    // is released before the box, so a box left open blocks nobody.
    LockKitFolder();
    // A batch whose deletes an earlier run left unfinished is finished
    // before anything else is moved; while its record cannot be read,
    // nothing is.
    if (FinishRecordedDeletes())
        for (const InstallJob &job : installJobs)
            MoveMatchingFiles(job.pattern, job.folder);
    // A temporary that another program held when its copy was given up is
    // tried again now; one that still stays is named in the report.
    DWORD remaining = RemoveRemainingTemporaries();
    for (DWORD i = 0; i < remaining; i++) {
        char path[INSTALL_PATH_CAPACITY * 2];
        DWORD error = 0;
        if (!RemainingTemporary(i, path, sizeof path, &error))
            continue;
        // Shown from the kit folder when it lies inside it.
        size_t rootLength = strlen(workingDirectory);
        size_t separator = rootLength > 0 && workingDirectory[rootLength - 1] == PATH_SEPARATOR_CHAR ? 0 : 1;
        bool inside = strncmp(path, workingDirectory, rootLength) == 0 &&
                      (separator == 0 || path[rootLength] == PATH_SEPARATOR_CHAR);
        RecordLeftTemporary(inside ? path + rootLength + separator : path, error);
    }
    // The sources' deletes are on the disk before the box says anything,
    // so that what it says still holds after a power cut.
    if (!FlushDeletes())
        RecordUnflushedFolder();
    UnlockKitFolder();
    EndRun();

    if (AllMoved())
        return Tell(FormatSuccessReport(successMessage), 0);
    return Tell(FormatFailureReport(), 1);
}
