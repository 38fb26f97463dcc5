// The embedded manifest as the running program sees it. The test program
// links the same manifest as lumenar-install.exe, so what holds here holds
// there. Under Wine only these settings have a visible effect: Wine has no
// installer detection or elevation prompt (asInvoker changes nothing), and
// it treats a program as per-monitor DPI aware with or without the manifest.
// windows_resources_test.py reads those settings back from the file instead.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

TEST(Manifest, IsEmbeddedAsTheProgramsOwn)
{
    HRSRC manifest = FindResourceA(nullptr, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(manifest, nullptr);
    EXPECT_GT(SizeofResource(nullptr, manifest), 0u);
}

// The narrow functions take and give UTF-8 (Windows 10 1903 and later, Wine 8).
TEST(Manifest, MakesTheCodePageUtf8)
{
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

// The Common Controls 6 dependency makes the loader take comctl32 from the
// side-by-side store instead of the system folder's older version.
TEST(Manifest, LoadsCommonControls6)
{
    HMODULE controls = LoadLibraryA("comctl32.dll");
    ASSERT_NE(controls, nullptr);
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(controls, path, sizeof path);
    ASSERT_GT(length, 0u);
    std::string lower(path, length);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::string::npos) << path;
    FreeLibrary(controls);
}
