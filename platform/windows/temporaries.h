// Windows: the temporaries the copies are written under, beside their
// targets: their names, their making, their removal, and the ones another
// program held when they were to go.
#ifndef LUMENAR_WINDOWS_TEMPORARIES_H
#define LUMENAR_WINDOWS_TEMPORARIES_H

#include <windows.h>

// Creates a new temporary in the folder of target (a "\\?\" path), writes
// its path into temporary (LONG_PATH_CAPACITY units) and opens it for
// reading and writing, shared with nobody, with the given attributes. The
// name holds the process number and a count, so no two copies of a batch,
// and no two runs, share one. On failure temporary is empty.
HANDLE CreateTemporary(const WCHAR *target, WCHAR *temporary, DWORD attributes);

// Removes a temporary of this run, whatever attributes it was given. One
// that another program holds stays, and is kept for the end of the run.
void RemoveTemporary(const WCHAR *temporary);

// Before the first temporary in target's folder (target a "\\?\" path):
// removes the temporaries that a killed run left there; only a run that
// holds the kit lock does, since they may be another run's.
void ClearLeftoversOnce(const WCHAR *target);

// A run starts with no remaining temporaries.
void ForgetRemainingTemporaries();

#endif
