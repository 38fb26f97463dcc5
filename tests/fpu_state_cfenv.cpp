// The floating-point state on processors other than x86, read through the
// standard environment for the recording box and the guard's test.
#include "recording_box.h"

FpuState ReadFpuState()
{
    FpuState state = {};
    state.rounding = fegetround();
    state.raised = fetestexcept(FE_ALL_EXCEPT);
    state.traps = fegetexcept();
    fegetenv(&state.environment);
    return state;
}
