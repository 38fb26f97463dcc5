// The floating-point guard for processors without the x87 save format: the
// standard floating-point environment, kept in the same save area.
#include "fpu_guard.h"

#include <fenv.h>
#include <string.h>

unsigned char fpuSaveArea[FPU_SAVE_AREA_SIZE];

static_assert(sizeof(fenv_t) <= FPU_SAVE_AREA_SIZE, "the environment must fit the save area");

void SaveFpuState()
{
    fenv_t environment;
    fegetenv(&environment);
    memcpy(fpuSaveArea, &environment, sizeof environment);
    fesetenv(FE_DFL_ENV);
}

void RestoreFpuState()
{
    fenv_t environment;
    memcpy(&environment, fpuSaveArea, sizeof environment);
    fesetenv(&environment);
}
