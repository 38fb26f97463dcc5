// The box runs with the floating-point unit initialised, and the caller's
// state, values on the x87 register stack included, is back afterwards.
#include <gtest/gtest.h>

#include "recording_box.h"

#include "../messages/message_box.h"

TEST(FpuGuard, CallerStateSurvivesTheBox)
{
    // Round toward zero, single precision, zero-divide unmasked; for SSE
    // round toward zero, flush to zero and a sticky inexact flag.
    static const uint16_t callerControl = 0x0C7B;
    static const uint32_t callerMxcsr = 0xFFA0;
    static const long double first = 1.5L, second = -3.25L;
    static long double firstBack, secondBack;
    static const uint16_t initialControl = 0x037F;
    static const uint32_t initialMxcsr = 0x1F80;

    SetTestCommandLine("lumenar-install");
    ResetRecordedBox();

    asm volatile("fldcw %0\n\tldmxcsr %1\n\tfldt %2\n\tfldt %3"
                 :
                 : "m"(callerControl), "m"(callerMxcsr), "m"(first), "m"(second));
    FpuState before = ReadFpuState();
    ShowMessageBox("text");
    FpuState after = ReadFpuState();
    asm volatile("fstpt %0\n\tfstpt %1\n\tfldcw %2\n\tldmxcsr %3"
                 : "=m"(secondBack), "=m"(firstBack)
                 : "m"(initialControl), "m"(initialMxcsr));

    EXPECT_EQ(before.control, callerControl);
    EXPECT_EQ(after.control, before.control);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.tag, before.tag);
    EXPECT_EQ(after.mxcsr, callerMxcsr);
    EXPECT_EQ(firstBack, first);
    EXPECT_EQ(secondBack, second);

    ASSERT_EQ(recordedBox.calls, 1);
    EXPECT_EQ(recordedBox.savedControl, callerControl);
    EXPECT_EQ(recordedBox.fpu.control, 0x037F);
    EXPECT_EQ(recordedBox.fpu.status, 0);
    EXPECT_EQ(recordedBox.fpu.tag, 0xFFFF);
    EXPECT_EQ(recordedBox.fpu.mxcsr, 0x1F80u);
}
