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
// what was opened is then still open (ReleaseSource).
bool OpenSource(PENDING_COPY *copy);
// Lets go of a source: closes what is open of it. A source is held while
// its entry is open.
void ReleaseSource(PENDING_COPY *copy);
// The held source of another copy of the batch (count copies) that is the
// file at this copy's target, if any.
PENDING_COPY *SourceHeldAtTarget(const PENDING_COPY *copy, PENDING_COPY *batch, DWORD count);
// Opens a source again after it was let go, and keeps it only while it is
// still the file that was copied, unchanged.
void HoldSourceAgain(PENDING_COPY *copy);

#endif
