// A temporary that another program holds when its copy is given up: the
// whole install, with a holder of the test's own that takes the first
// temporary the layer is about to name (as a virus scanner takes a new
// file), so that its rename and its removal both fail. The run tries the
// removal again at its end: a temporary let go by then is removed, one
// still held is named in the report. The holder acts at the layer's calls
// (through the import table, as long_names_windows_test.cpp does), so no
// moment decides what happens.
#include <gtest/gtest.h>

#include <string>

#include "import_slot.h"
#include "kit_folder.h"
#include "recording_box.h"

#include "platform_api.h"
#include "../installer/failed_moves.h"
#include "../installer/install_main.h"

enum HoldMode { HOLD_NOTHING, HOLD_FOR_GOOD, HOLD_UNTIL_TRIED_AGAIN };
static HoldMode holdMode;
static HANDLE held = INVALID_HANDLE_VALUE;
static std::wstring heldPath;
static int removalsOfHeld;

typedef BOOL(WINAPI *MoveFunction)(LPCWSTR, LPCWSTR, DWORD);
typedef BOOL(WINAPI *DeleteFunction)(LPCWSTR);

static FARPROC Kernel32Function(const char *name)
{
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

static void LetGo()
{
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
}

// The holder takes the first temporary that is to be renamed, without
// sharing, before the rename.
static BOOL WINAPI TestMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    static MoveFunction system = (MoveFunction)(void *)Kernel32Function("MoveFileExW");
    if (holdMode != HOLD_NOTHING && heldPath.empty() && wcsstr(from, L"\\.lumenar-")) {
        held = CreateFileW(from, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        heldPath = from;
    }
    return system(from, to, flags);
}

// Held until the removal is tried the second time, or for good.
static BOOL WINAPI TestDeleteFileW(LPCWSTR name)
{
    static DeleteFunction system = (DeleteFunction)(void *)Kernel32Function("DeleteFileW");
    if (!heldPath.empty() && heldPath == name && ++removalsOfHeld == 2 && holdMode == HOLD_UNTIL_TRIED_AGAIN)
        LetGo();
    return system(name);
}

extern "C" {
extern void *const importedMoveFileExW __asm__(IMPORT_SLOT(MoveFileExW, 12));
extern void *const importedDeleteFileW __asm__(IMPORT_SLOT(DeleteFileW, 4));
void *const importedMoveFileExW = (void *)&TestMoveFileExW;
void *const importedDeleteFileW = (void *)&TestDeleteFileW;
}

static std::string Reason(DWORD error)
{
    char reason[FAILED_REASON_CAPACITY];
    DescribeError(error, reason, sizeof reason);
    return reason;
}

static std::vector<std::string> Temporaries(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".lumenar-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(HeldTemporaries, AreTriedAgainAtTheEndAndNamedWhenTheyStay)
{
    struct HoldCase {
        HoldMode mode;
        bool stays;
    };
    static const HoldCase cases[] = { { HOLD_UNTIL_TRIED_AGAIN, false }, { HOLD_FOR_GOOD, true } };
    for (const HoldCase &c : cases) {
        SCOPED_TRACE(c.stays ? "held for good" : "let go before the end");
        KitScope scope;
        WriteFile(scope.kit / "held.h", "the held one");
        holdMode = c.mode;
        heldPath.clear();
        removalsOfHeld = 0;
        ResetRecordedBox();
        int status = InstallMain(nullptr, nullptr, nullptr, 0);
        holdMode = HOLD_NOTHING;
        bool wasHeld = held != INVALID_HANDLE_VALUE || removalsOfHeld > 0;
        std::vector<std::string> left = Temporaries(scope.kit / "INCLUDE");
        LetGo();
        ASSERT_TRUE(wasHeld) << "the holder took nothing";

        EXPECT_EQ(status, 1);
        EXPECT_EQ(ReadFile(scope.kit / "held.h"), "the held one");
        std::string expected = "Lumenar was not installed completely: 1 file could not be moved.\nheld.h: its copy could not be made in INCLUDE: " +
                               Reason(ERROR_SHARING_VIOLATION);
        if (!c.stays) {
            EXPECT_EQ(left, std::vector<std::string>{});
            EXPECT_EQ(recordedBox.text, expected);
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(heldPath.substr(heldPath.size() - left[0].size()), std::wstring(left[0].begin(), left[0].end()));
        EXPECT_EQ(recordedBox.text, expected + "\nAlso, the temporary copy " + left[0] +
                                        " in INCLUDE could not be removed: " + Reason(ERROR_SHARING_VIOLATION) + ".");
    }
}
