// Linux: temporaries that could not be removed when their copy was given
// up, tried again and told at the end of the run.
#ifndef LUMENAR_LINUX_REMAINING_TEMPORARIES_H
#define LUMENAR_LINUX_REMAINING_TEMPORARIES_H

// Notes that name stays in the folder open as folder, whose path is
// folderPath, after its removal failed with error (an errno). The folder's
// descriptor is duplicated, so the temporary is tried again in that very
// folder once the layer has let it go.
void NoteRemainingTemporary(int folder, const char *folderPath, const char *name, int error);

// A run starts with none.
void ForgetRemainingTemporaries();

#endif
