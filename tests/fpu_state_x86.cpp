// The floating-point state on x86, read for the recording box and the
// guard's test.
#include "recording_box.h"

FpuState ReadFpuState()
{
    // FNSTENV masks all exceptions after storing, so the environment is
    // loaded straight back.
    unsigned char environment[28];
    uint32_t mxcsr;
    asm volatile("fnstenv %0\n\tfldenv %0\n\tstmxcsr %1" : "=m"(environment), "=m"(mxcsr));
    FpuState state = {};
    state.control = (uint16_t)(environment[0] | environment[1] << 8);
    state.status = (uint16_t)(environment[4] | environment[5] << 8);
    state.tag = (uint16_t)(environment[8] | environment[9] << 8);
    state.mxcsr = mxcsr;
    return state;
}
