// A message box and command line of the tests' own, linked in place of the
// platform's: the box records what it was asked to show and the state of
// the floating-point unit at that moment, and returns at once.
#ifndef LUMENAR_TESTS_RECORDING_BOX_H
#define LUMENAR_TESTS_RECORDING_BOX_H

#include <fenv.h>
#include <stdint.h>
#include <string>

// The floating-point state as the guard's test for the processor reads it;
// the other processor's fields stay zero.
struct FpuState {
    // x86: the x87 unit's control, status and tag words, and the SSE
    // control and status register.
    uint16_t control;
    uint16_t status;
    uint16_t tag;
    uint32_t mxcsr;
    // Other processors: the standard environment's rounding mode, raised
    // exception flags and enabled traps, and the environment as a whole.
    int rounding;
    int raised;
    int traps;
    fenv_t environment;
};

// Reads the unit's state without changing it (fpu_state_x86.cpp, or
// fpu_state_cfenv.cpp on other processors).
FpuState ReadFpuState();

struct RecordedBox {
    int calls;
    std::string text;
    std::string caption;
    unsigned int style;
    FpuState fpu;
    uint16_t savedControl;
};

extern RecordedBox recordedBox;

void ResetRecordedBox();
void SetTestCommandLine(const std::string &commandLine);

#endif
