// A found name too long for the narrow search record: the names layer cuts
// it and marks the cut with '?', and the mover must report it rather than
// pass over it as a name that does not match. Such a name cannot be made
// under Wine (its UTF-8 form is longer than a Linux name may be), so the
// system's wide search is answered here, through the import table, with
// what Windows returns for it.
#include <gtest/gtest.h>

#include <string>

#include "import_slot.h"
#include "kit_folder.h"
#include "recording_box.h"

#include "platform_api.h"
#include "../installer/install_main.h"

// 200 CJK letters and ".h": 202 UTF-16 units, a name NTFS holds; 400 or
// more bytes in a double-byte or UTF-8 code page, where the record has 259.
static const std::wstring longName = std::wstring(200, L'\x5b57') + L".h";
static bool answerWithLongName;

typedef HANDLE(WINAPI *FindFirstW)(LPCWSTR, LPWIN32_FIND_DATAW);
typedef BOOL(WINAPI *FindNextW)(HANDLE, LPWIN32_FIND_DATAW);

static FARPROC SystemFunction(const char *name)
{
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

static HANDLE WINAPI TestFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW record)
{
    static FindFirstW system = (FindFirstW)(void *)SystemFunction("FindFirstFileW");
    HANDLE search = system(pattern, record);
    if (!answerWithLongName || lstrcmpW(pattern, L"*.h") != 0)
        return search;
    // The kit folder is empty; the long name is its one entry.
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    search = system(L"*", record);
    ZeroMemory(record, sizeof *record);
    record->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    lstrcpyW(record->cFileName, longName.c_str());
    lstrcpyW(record->cAlternateFileName, L"5B57~1.H");
    return search;
}

static BOOL WINAPI TestFindNextFileW(HANDLE search, LPWIN32_FIND_DATAW record)
{
    static FindNextW system = (FindNextW)(void *)SystemFunction("FindNextFileW");
    if (!answerWithLongName)
        return system(search, record);
    // The folder's own "." and ".." are not passed on.
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

// The layer calls the system's functions through the import table's
// pointers; giving those pointers here aims them at the functions above.
extern "C" {
extern void *const importedFindFirstFileW __asm__(IMPORT_SLOT(FindFirstFileW, 8));
extern void *const importedFindNextFileW __asm__(IMPORT_SLOT(FindNextFileW, 8));
void *const importedFindFirstFileW = (void *)&TestFindFirstFileW;
void *const importedFindNextFileW = (void *)&TestFindNextFileW;
}

TEST(LongNames, NameCutForTheRecordIsReported)
{
    KitScope scope;
    answerWithLongName = true;
    ResetRecordedBox();
    int status = InstallMain(nullptr, nullptr, nullptr, 0);
    answerWithLongName = false;
    EXPECT_EQ(status, 1);
    const std::string head = "Lumenar was not installed completely: 1 file could not be moved.\n";
    EXPECT_EQ(recordedBox.text.substr(0, head.size()), head);
    const std::string reason = ": its name does not come whole through this system's code page";
    ASSERT_GT(recordedBox.text.size(), head.size() + reason.size());
    EXPECT_EQ(recordedBox.text.substr(recordedBox.text.size() - reason.size()), reason);
    EXPECT_EQ(recordedBox.text[recordedBox.text.size() - reason.size() - 1], '?');
}
