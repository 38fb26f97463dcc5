// Processors without the x87 unit: the box runs in the initial
// floating-point environment, and the caller's rounding mode, enabled
// traps and raised exception flags are back afterwards.
#include <gtest/gtest.h>

#include <fenv.h>
#include <stdio.h>
#include <string.h>

#include "recording_box.h"

#include "../messages/message_box.h"

static bool SameEnvironment(const fenv_t &first, const fenv_t &second)
{
    return memcmp(&first, &second, sizeof first) == 0;
}

TEST(FpuGuard, CallerEnvironmentSurvivesTheBox)
{
    fenv_t initial, defaultEnvironment;
    fegetenv(&initial);
    fesetenv(FE_DFL_ENV);
    fegetenv(&defaultEnvironment);

    SetTestCommandLine("lumenar-install");
    ResetRecordedBox();

    // The caller rounds upward, traps underflow where the processor can
    // trap at all, and has inexact and divide-by-zero raised.
    ASSERT_EQ(fesetround(FE_UPWARD), 0);
    bool canTrap = feenableexcept(FE_UNDERFLOW) != -1;
    if (!canTrap)
        printf("This processor cannot trap floating-point exceptions; no trap is enabled.\n");
    feraiseexcept(FE_INEXACT | FE_DIVBYZERO);
#ifdef __aarch64__
    // Flush-to-zero too, a control bit the standard calls do not reach.
    __builtin_aarch64_set_fpcr(__builtin_aarch64_get_fpcr() | 1u << 24);
#endif

    FpuState before = ReadFpuState();
    ShowMessageBox("text");
    FpuState after = ReadFpuState();
    fesetenv(&initial);

    EXPECT_EQ(before.rounding, FE_UPWARD);
    EXPECT_EQ(before.raised, FE_INEXACT | FE_DIVBYZERO);
    EXPECT_EQ(before.traps, canTrap ? FE_UNDERFLOW : 0);
    EXPECT_FALSE(SameEnvironment(before.environment, defaultEnvironment));

    EXPECT_EQ(after.rounding, before.rounding);
    EXPECT_EQ(after.raised, before.raised);
    EXPECT_EQ(after.traps, before.traps);
    EXPECT_TRUE(SameEnvironment(after.environment, before.environment));

    ASSERT_EQ(recordedBox.calls, 1);
    EXPECT_EQ(recordedBox.fpu.rounding, FE_TONEAREST);
    EXPECT_EQ(recordedBox.fpu.raised, 0);
    EXPECT_EQ(recordedBox.fpu.traps, 0);
    EXPECT_TRUE(SameEnvironment(recordedBox.fpu.environment, defaultEnvironment));
}
