// The record of a batch's deletes, kept in the kit folder while they are
// under way, so that a run after a power cut knows what the cut may have
// left: each source about to be deleted, and its copy's size.
#ifndef LUMENAR_DELETE_RECORD_H
#define LUMENAR_DELETE_RECORD_H

#include "platform_api.h"

// The record's name in the kit folder: no kit pattern matches it.
#define DELETE_RECORD_NAME ".lumenar-deletes"

// Writes the record of the named copies' sources (those with named[i]),
// whose copies are in folder (INCLUDE, LIB) of the kit folder, so that it and its
// name reach the disk before any later change there (OrderFolder). False,
// with the reason in GetLastError, when it could not be: the batch's
// sources must then stay.
bool RecordBatchDeletes(const PENDING_COPY *batch, const bool *named, DWORD count, const char *folder);

// Once the batch's deletes are done: orders them before what follows
// (OrderFolder), then removes the record. When that fails the record
// stays, and no later batch of this run deletes anything.
void EndBatchRecord();

// Finishes the batch of a record that an earlier run left (cut off or
// killed): a source whose bytes are its copy's is deleted; a source that
// holds only the start of its copy's bytes, where the copy is as the batch
// left it, is a cut's remnant and is removed; any other is left in the kit
// and reported, and is not moved by this run. A torn record is ignored, as
// its batch deleted nothing; one this program did not write is removed
// unread. Called once, under the kit folder's lock, before any move; it
// also learns whether this run keeps records at all. False when a record
// is there but cannot be read: nothing may then be moved in this run.
bool FinishRecordedDeletes();

// Whether a name found in the kit folder was left by a cut and reported,
// so that this run must not move it.
bool LeftByInterruptedInstall(const char *name);

#endif
