// Windows: the sources of the batch's copies, held open from their copy to
// their delete, so that while a source waits nobody writes to it, renames
// it or deletes it; and let go for a moment where only this run's own hold
// stands in a rename's way.
#ifndef LUMENAR_WINDOWS_SOURCE_FILES_H
#define LUMENAR_WINDOWS_SOURCE_FILES_H

#include "platform_api.h"

// Opens copy->source (waiting for a brief holder) and fills entry, content
// and their records; a link is copied as the file it leads to, and deleted
// itself. False, with the reason, when it cannot be had or is a folder;
// what was opened is then still open (CloseSourceHandles).
bool OpenSource(PENDING_COPY *copy);
// Notes a source held from now on, once its copy is written.
void HoldSource(PENDING_COPY *copy);
void CloseSourceHandles(PENDING_COPY *copy);
// Lets go of a held source.
void ReleaseSource(PENDING_COPY *copy);
// The held source of another pending copy that is the file at this copy's
// target, if any.
PENDING_COPY *SourceHeldAtTarget(const PENDING_COPY *copy);
// Opens a source again after it was let go, and keeps it only while it is
// still the file that was copied, unchanged.
void HoldSourceAgain(PENDING_COPY *copy);

#endif
