// The floating-point guard for x86 processors: the x87 unit's complete state
// through FNSAVE and FRSTOR, and the SSE control and status register, where
// x86-64 code (and SSE code on i686) keeps its rounding and exception modes.
#include "fpu_guard.h"

unsigned char fpuSaveArea[FPU_SAVE_AREA_SIZE];

static unsigned int savedMxcsr;
static const unsigned int defaultMxcsr = 0x1F80;

// Every x86-64 processor has SSE; an old i686 may not, and LDMXCSR would
// fault there.
static bool HasSse()
{
    return __builtin_cpu_supports("sse");
}

void SaveFpuState()
{
    // FNSAVE also initialises the unit, as FNINIT does.
    asm volatile("fnsave %0" : "=m"(fpuSaveArea) : : "memory");
    if (HasSse()) {
        asm volatile("stmxcsr %0" : "=m"(savedMxcsr));
        asm volatile("ldmxcsr %0" : : "m"(defaultMxcsr));
    }
}

void RestoreFpuState()
{
    if (HasSse())
        asm volatile("ldmxcsr %0" : : "m"(savedMxcsr));
    asm volatile("frstor %0" : : "m"(fpuSaveArea) : "memory");
}
