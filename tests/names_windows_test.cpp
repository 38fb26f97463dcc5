// The Windows layer's names: the conversion from the system's UTF-16 names
// on code pages that lack characters (as on Windows before 10 1903, where the
// manifest's UTF-8 setting is ignored), and the current directory, which is
// refused when it is the Windows or the system folder.
#include <gtest/gtest.h>

#include <string>

#include "kit_folder.h"
#include "recording_box.h"

#include "platform_api.h"
#include "device_names.h"
#include "names.h"
#include "../installer/install_main.h"

TEST(WindowsNames, ConvertExactlyOrMarkedForTheReport)
{
    struct ConversionCase {
        UINT codePage;
        const wchar_t *wide;
        bool exact;
        const char *narrow;
    };
    static const ConversionCase cases[] = {
        { 1252, L"plain.h", true, "plain.h" },
        { 1252, L"caf\x00e9.h", true, "caf\xe9.h" },
        // Best fit would give "..\\v.h", a name in the parent folder.
        { 1252, L"..\xff3cv.h", false, "..?v.h" },
        // Best fit would give "Lodz-kit", another folder.
        { 1252, L"\x0141\x00f3" L"d\x017a-kit", false, "?\xf3" "d?-kit" },
        { 1252, L"\x0437\x0430\x0433.h", false, "???.h" },
        { 1251, L"\x0437\x0430\x0433.h", true, "\xe7\xe0\xe3.h" },
        // Shift JIS holds the fullwidth backslash; ソ ends in a backslash's byte.
        { 932, L"..\xff3cv.h", true, "..\x81\x5fv.h" },
        { 932, L"\x30bd.h", true, "\x83\x5c.h" },
        { 932, L"\x0141.h", false, "?.h" },
        { CP_UTF8, L"\x0437.h", true, "\xd0\xb7.h" },
        { CP_UTF8, L"\xd83d\xde00.h", true, "\xf0\x9f\x98\x80.h" },
        // A lone surrogate is no character; UTF-8 cannot hold it.
        { CP_UTF8, L"a\xd83d.h", false, "a?.h" },
        { CP_UTF8, L"a\xde00.h", false, "a?.h" },
        { CP_UTF8, L"", true, "" },
    };
    for (const ConversionCase &c : cases) {
        char narrow[MAX_PATH];
        EXPECT_EQ(NarrowName(c.wide, c.codePage, narrow, sizeof narrow), c.exact) << c.narrow;
        EXPECT_EQ(std::string(narrow), c.narrow) << "code page " << c.codePage;
    }
}

TEST(WindowsNames, NameTooLongForTheRecordIsCutAndMarked)
{
    // 200 Cyrillic letters are 400 bytes of UTF-8; a record holds 259.
    std::wstring wide(200, L'\x0437');
    char narrow[MAX_PATH];
    EXPECT_FALSE(NarrowName(wide.c_str(), CP_UTF8, narrow, sizeof narrow));
    std::string expected;
    for (int i = 0; i < 129; i++)
        expected += "\xd0\xb7";
    EXPECT_EQ(std::string(narrow), expected + "?");
}

static std::wstring Folder(UINT(WINAPI *query)(LPWSTR, UINT))
{
    wchar_t folder[MAX_PATH];
    UINT length = query(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? folder : L"";
}

// Under Wine a program started with too long a path starts in the Windows
// folder; an elevated start can land in the system folder.
TEST(WindowsNames, WindowsAndSystemFolderAreRefused)
{
    KitScope scope;
    std::wstring windowsFolder = Folder(GetWindowsDirectoryW);
    std::wstring systemFolder = Folder(GetSystemDirectoryW);
    ASSERT_NE(windowsFolder, L"");
    ASSERT_NE(systemFolder, L"");
    std::wstring shouted = windowsFolder;
    for (wchar_t &c : shouted)
        c = (wchar_t)towupper(c);
    for (const std::wstring &folder : { windowsFolder, systemFolder, shouted }) {
        ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
        char buffer[500];
        EXPECT_EQ(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);

        bool hadInclude = fs::exists(fs::path(folder) / "INCLUDE");
        ResetRecordedBox();
        EXPECT_EQ(InstallMain(nullptr, nullptr, nullptr, 0), 1);
        EXPECT_EQ(recordedBox.text, "Lumenar could not be installed: the current directory cannot be used.");
        EXPECT_EQ(fs::exists(fs::path(folder) / "INCLUDE"), hadInclude);
    }
    fs::current_path(scope.kit);
    char buffer[500];
    EXPECT_GT(GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
}

TEST(WindowsNames, DeviceNamesAreToldByThePartBeforeTheFirstDot)
{
    static const struct {
        const WCHAR *path;
        bool device;
    } cases[] = {
        { L"con", true }, { L"CON.h", true }, { L"aux.lib", true }, { L"Nul.tar.gz", true }, { L"prn  .h", true },
        { L"con..h", true }, { L"com0.h", true }, { L"COM9.lib", true }, { L"lpt1", true }, { L"lpt\x00b9.h", true },
        { L"conin$.h", true }, { L"CONOUT$.lib", true }, { L"con:stream", true }, { L"C:\\kit\\INCLUDE\\aux.h", true },
        { L"kit/nul.h", true }, { L"console.h", false }, { L"com10.h", false }, { L"lpt.lib", false },
        { L"xnul.h", false }, { L" con.h", false }, { L"con_.h", false }, { L"conin.h", false },
        { L"C:\\con\\a.h", false }, { L"", false },
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++)
        EXPECT_EQ(IsDeviceName(cases[i].path), cases[i].device) << "case " << i;
}
