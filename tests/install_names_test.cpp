// Names as they are on disk: a kit named in any script installs whole, the
// traps of a lossy code page (a folder or a file whose name best-fits onto
// another) touch nothing outside the kit, and only entries whose own name
// matches a pattern move. Run in process on real folders, on Linux and
// under Wine with the program's UTF-8 manifest.
#include <gtest/gtest.h>

#include <algorithm>

#include "kit_folder.h"
#include "recording_box.h"

#include "../installer/install_main.h"

static const char success[] = "Lumenar successfully installed!";

// Paths and names are written and compared in UTF-8 on both platforms.
static fs::path Utf8Path(const fs::path &folder, const std::string &name)
{
    return folder / fs::u8path(name);
}

static std::vector<std::string> Utf8FileNames(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            names.push_back(entry.path().filename().u8string());
    std::sort(names.begin(), names.end());
    return names;
}

static int RunInstallerIn(const fs::path &folder)
{
    fs::current_path(folder);
    ResetRecordedBox();
    return InstallMain(nullptr, nullptr, nullptr, 0);
}

struct NamedFile {
    const char *name;
    const char *folder;  // where it belongs: "INCLUDE", "LIB", or "" (stays)
};

// Cyrillic, Chinese, Greek, accents and an emoji (a surrogate pair in UTF-16).
static const NamedFile scriptFiles[] = {
    { "\xd0\xb7\xd0\xb0\xd0\xb3\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2\xd0\xbe\xd0\xba.h", "INCLUDE" },
    { "\xe5\xa4\xb4\xe6\x96\x87\xe4\xbb\xb6.h", "INCLUDE" },
    { "\xce\xba\xce\xb5\xcf\x86\xce\xb1\xce\xbb\xce\xaf\xce\xb4\xce\xb1.h", "INCLUDE" },
    { "caf\xc3\xa9-na\xc3\xafve-\xc3\x85ngstr\xc3\xb6m.h", "INCLUDE" },
    { "\xf0\x9f\x98\x80-smile.h", "INCLUDE" },
    { "\xd0\xb1\xd0\xb8\xd0\xb1\xd0\xbb\xd0\xb8\xd0\xbe\xd1\x82\xd0\xb5\xd0\xba\xd0\xb0.lib", "LIB" },
    { "\xe5\xba\x93.lib", "LIB" },
    { "\xf0\x9f\x93\x9a.lib", "LIB" },
    { "\xd1\x87\xd0\xb8\xd1\x82\xd0\xb0\xd0\xb9.txt", "" },
};

TEST(Names, KitNamedInAnyScriptInstallsWhole)
{
    KitScope scope;
    // The folder's own path holds such characters too.
    fs::path kit = Utf8Path(scope.kit, "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xe4\xb8\xad\xe6\x96\x87 \xce\x95\xce\xbb\xce\xbb\xce\xac\xce\xb4\xce\xb1 \xc3\xa9\xf0\x9f\x98\x80");
    fs::create_directory(kit);
    for (const NamedFile &file : scriptFiles)
        WriteFile(Utf8Path(kit, file.name), std::string("bytes of ") + file.name);

    EXPECT_EQ(RunInstallerIn(kit), 0);
    EXPECT_EQ(recordedBox.text, success);
    for (const NamedFile &file : scriptFiles) {
        fs::path place = file.folder[0] ? Utf8Path(kit / file.folder, file.name) : Utf8Path(kit, file.name);
        EXPECT_EQ(ReadFile(place), std::string("bytes of ") + file.name) << file.name;
    }
    EXPECT_EQ(Utf8FileNames(kit).size(), 1u);
}

// A fullwidth backslash (U+FF3C) best-fits onto a backslash in a Western code
// page: "..＼v.h" must not become "..\v.h", the parent folder's v.h.
TEST(Names, FullwidthBackslashNameStaysInsideTheKit)
{
    KitScope scope;
    fs::path kit = scope.kit / "kit";
    fs::create_directory(kit);
    WriteFile(scope.kit / "v.h", "the parent's own");
    WriteFile(kit / "v.h", "the kit's v.h");
    const std::string fullwidth = "..\xef\xbc\xbcv.h";
    WriteFile(Utf8Path(kit, fullwidth), "the fullwidth one");

    EXPECT_EQ(RunInstallerIn(kit), 0);
    EXPECT_EQ(recordedBox.text, success);
    EXPECT_EQ(ReadFile(scope.kit / "v.h"), "the parent's own");
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "v.h"), "the kit's v.h");
    EXPECT_EQ(ReadFile(Utf8Path(kit / "INCLUDE", fullwidth)), "the fullwidth one");
    EXPECT_EQ(Utf8FileNames(kit / "INCLUDE"), (std::vector<std::string>{ fullwidth, "v.h" }));
}

// "Łódź-kit" best-fits onto "Lodz-kit" (or "Lódz-kit"): the kit installs in
// its own folder and the siblings are untouched.
TEST(Names, BestFitFolderNameLeavesTheSiblingAlone)
{
    KitScope scope;
    const char *siblings[] = { "Lodz-kit", "L\xc3\xb3" "dz-kit" };
    for (const char *sibling : siblings) {
        fs::create_directory(Utf8Path(scope.kit, sibling));
        WriteFile(Utf8Path(scope.kit, sibling) / "sibling.h", "the sibling's");
    }
    fs::path kit = Utf8Path(scope.kit, "\xc5\x81\xc3\xb3" "d\xc5\xba-kit");
    fs::create_directory(kit);
    WriteFile(kit / "kit.h", "the kit's");
    WriteFile(kit / "kit.lib", "the kit's library");

    EXPECT_EQ(RunInstallerIn(kit), 0);
    EXPECT_EQ(recordedBox.text, success);
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "kit.h"), "the kit's");
    EXPECT_EQ(ReadFile(kit / "LIB" / "kit.lib"), "the kit's library");
    for (const char *sibling : siblings) {
        fs::path folder = Utf8Path(scope.kit, sibling);
        EXPECT_EQ(Utf8FileNames(folder), std::vector<std::string>{ "sibling.h" }) << sibling;
        EXPECT_FALSE(fs::exists(folder / "INCLUDE")) << sibling;
        EXPECT_FALSE(fs::exists(folder / "LIB")) << sibling;
    }
}

// The Windows search also matches short aliases: "*.lib" finds
// "notes.library" (NOTES~1.LIB) and "x.libs". Only own names count.
TEST(Names, NamesMatchedOnlyThroughAnAliasStay)
{
    KitScope scope;
    const NamedFile files[] = {
        { "notes.library", "" }, { "x.libs", "" }, { "header.hpp", "" }, { "old.h.bak", "" },
        { "core.lib", "LIB" },   { "core.h", "INCLUDE" },
    };
    for (const NamedFile &file : files)
        WriteFile(scope.kit / file.name, file.name);

    EXPECT_EQ(RunInstallerIn(scope.kit), 0);
    EXPECT_EQ(recordedBox.text, success);
    for (const NamedFile &file : files) {
        fs::path place = file.folder[0] ? scope.kit / file.folder / file.name : scope.kit / file.name;
        EXPECT_EQ(ReadFile(place), file.name) << file.name;
    }
    EXPECT_EQ(Utf8FileNames(scope.kit / "LIB"), std::vector<std::string>{ "core.lib" });
    EXPECT_EQ(Utf8FileNames(scope.kit / "INCLUDE"), std::vector<std::string>{ "core.h" });
}
