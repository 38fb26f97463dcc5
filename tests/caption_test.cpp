// The box's title as the program derives it from its command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform_api.h"
#include "recording_box.h"

#include "../messages/message_box.h"

// The table is written with Windows separators; on other platforms they
// become the platform's own, so one table serves both builds.
static std::string WithPlatformSeparator(std::string text)
{
    std::replace(text.begin(), text.end(), '\\', PATH_SEPARATOR_CHAR);
    return text;
}

struct CaptionCase {
    const char *commandLine;
    const char *caption;
};

static const CaptionCase captionCases[] = {
    { "\"C:\\Kit\\INSTALL.EXE\" ", "INSTALL.EXE" },
    { "C:\\Kit\\INSTALL.EXE", "INSTALL.EXE" },
    { "\"C:\\Kit\\INSTALL.EXE\"", "INSTALL.EXE" },
    { "install.exe", "install.exe" },
    { "install now please and thank you very much", "install now please and thank you" },
    { "\"C:\\Kit\\INSTALL.EXE\" C:\\other\\place", "place" },
    { "1234install.exe", "install.exe" },
    { "  -42 tail", " tail" },
    { "12345", "Error" },
    { "C:\\Kit\\a_file_name_that_is_much_longer_than_32.exe\" ", "a_file_name_that_is_much_longer_" },
    { "C:\\Kit\\exactly_thirty_two_characters_ab\" ", "exactly_thirty_two_characters_ab" },
    { "C:\\Kit\\thirty_one_characters_long_name\" ", "thirty_one_characters_long_name" },
    { "C:\\Kit\\thirty_one_characters_long_name extra", "thirty_one_characters_long_name" },
    { "C:\\Kit\\INSTALL.EXE\"  ", "INSTALL.EXE\" " },
    { "C:\\Kit\\", "Error" },
    { "C:\\Kit\\\"", "Error" },
    { "C:\\Kit\\ ", "Error" },
    { "", "Error" },
    { "\"", "Error" },
    { "\" ", "Error" },
};

TEST(Caption, FollowsTheCommandLine)
{
    for (const CaptionCase &c : captionCases) {
        ResetRecordedBox();
        SetTestCommandLine(WithPlatformSeparator(c.commandLine));
        ShowMessageBox("Lumenar successfully installed!");
        ASSERT_EQ(recordedBox.calls, 1);
        EXPECT_EQ(recordedBox.caption, WithPlatformSeparator(c.caption)) << "command line: " << c.commandLine;
        EXPECT_EQ(recordedBox.text, "Lumenar successfully installed!");
        EXPECT_EQ(recordedBox.style, (unsigned int)MB_OK);
    }
}
