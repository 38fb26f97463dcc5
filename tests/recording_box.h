// A message box and command line of the tests' own, linked in place of the
// platform's: the box records what it was asked to show and the state of
// the floating-point unit at that moment, and returns at once.
#ifndef LUMENAR_TESTS_RECORDING_BOX_H
#define LUMENAR_TESTS_RECORDING_BOX_H

#include <stdint.h>
#include <string>

struct FpuState {
    uint16_t control;
    uint16_t status;
    uint16_t tag;
    uint32_t mxcsr;
};

// Reads the unit's state without changing it.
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
