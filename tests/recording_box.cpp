#include "recording_box.h"

#include "platform_api.h"

#include "../messages/fpu_guard.h"

// On Windows the system's headers declare these two as imported; the
// definitions below replace them in the test program.
#pragma GCC diagnostic ignored "-Wattributes"

RecordedBox recordedBox;
static std::string testCommandLine = "lumenar-install";

void ResetRecordedBox()
{
    recordedBox = RecordedBox();
}

void SetTestCommandLine(const std::string &commandLine)
{
    testCommandLine = commandLine;
}

LPSTR WINAPI GetCommandLineA(void)
{
    return &testCommandLine[0];
}

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, unsigned int style)
{
    FpuState fpu = ReadFpuState();
    recordedBox.calls++;
    recordedBox.text = text;
    recordedBox.caption = caption;
    recordedBox.style = style;
    recordedBox.fpu = fpu;
    recordedBox.savedControl = (uint16_t)(fpuSaveArea[0] | fpuSaveArea[1] << 8);
    return IDOK;
}
