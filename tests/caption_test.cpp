// The box's title as the program derives it from its command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform_api.h"
#include "recording_box.h"
#include "test_code_page.h"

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

static std::string Repeated(const std::string &piece, int times)
{
    std::string text;
    for (int i = 0; i < times; i++)
        text += piece;
    return text;
}

// The 32-byte cut never ends the title in half a character: on a UTF-8
// system it falls before a sequence that would not fit whole, on a double-
// byte one before a lead byte whose character would not; on a single-byte
// system every byte is a character.
TEST(Caption, CutsBeforeACharacterThatDoesNotFit)
{
    struct CutCase {
        unsigned codePage;
        std::string name;
        std::string caption;
    };
    const std::string zhe = "\xd0\xb6", han = "\xe4\xb8\xad", smile = "\xf0\x9f\x98\x80", a = "\x83\x41";
    const CutCase cases[] = {
        { TEST_CODE_PAGE_UTF8, "x" + Repeated(zhe, 20) + ".exe", "x" + Repeated(zhe, 15) },
        { TEST_CODE_PAGE_UTF8, Repeated(zhe, 16), Repeated(zhe, 16) },
        { TEST_CODE_PAGE_UTF8, Repeated(han, 11) + ".exe", Repeated(han, 10) },
        { TEST_CODE_PAGE_UTF8, "abc" + Repeated(smile, 8), "abc" + Repeated(smile, 7) },
        { TEST_CODE_PAGE_UTF8, "ab" + Repeated(smile, 8), "ab" + Repeated(smile, 7) },
        // The cut comes first; the space before the character is then the
        // title's last and is dropped as ever.
        { TEST_CODE_PAGE_UTF8, std::string(30, 'a') + " " + zhe, std::string(30, 'a') },
        { TEST_CODE_PAGE_UTF8, std::string(30, 'a') + "\"" + zhe, std::string(30, 'a') },
        // Bytes that begin no whole character count one each.
        { TEST_CODE_PAGE_UTF8, std::string(40, '\xff'), std::string(32, '\xff') },
        { TEST_CODE_PAGE_UTF8, std::string(40, '\x80'), std::string(32, '\x80') },
        { TEST_CODE_PAGE_UTF8, std::string(31, 'a') + "\xd0" + "a", std::string(31, 'a') + "\xd0" },
        { TEST_CODE_PAGE_WESTERN, "x" + Repeated(zhe, 20), "x" + Repeated(zhe, 15) + "\xd0" },
        { TEST_CODE_PAGE_JAPANESE, "x" + Repeated(a, 20) + ".exe", "x" + Repeated(a, 15) },
        { TEST_CODE_PAGE_JAPANESE, Repeated(a, 16) + ".exe", Repeated(a, 16) },
        { TEST_CODE_PAGE_JAPANESE, std::string(31, 'a') + a, std::string(31, 'a') },
        // A UTF-8 name on a double-byte system: its lead bytes decide.
        { TEST_CODE_PAGE_JAPANESE, "x" + Repeated(han, 11), "x" + Repeated(han, 10) },
        { TEST_CODE_PAGE_WESTERN, "x" + Repeated(han, 11), "x" + Repeated(han, 10) + "\xe4" },
    };
    for (const CutCase &c : cases) {
        CodePageScope codePage(c.codePage);
        ResetRecordedBox();
        SetTestCommandLine(WithPlatformSeparator("\"C:\\Kit\\") + c.name + "\" ");
        ShowMessageBox("Lumenar successfully installed!");
        ASSERT_EQ(recordedBox.calls, 1);
        EXPECT_EQ(recordedBox.caption, c.caption) << "code page " << c.codePage << ", name " << c.name;
    }
}
