// Saving the caller's floating-point state around code that expects the
// unit in its initial state, and putting it back exactly.
#ifndef LUMENAR_FPU_GUARD_H
#define LUMENAR_FPU_GUARD_H

enum { FPU_SAVE_AREA_SIZE = 108 };

extern unsigned char fpuSaveArea[FPU_SAVE_AREA_SIZE];

// Saves the complete state and leaves the unit initialised. A save must be
// followed by its restore before the next save: there is one area only.
void SaveFpuState();
void RestoreFpuState();

#endif
