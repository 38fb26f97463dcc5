// The mover's decisions on found names, with a directory search of the
// test's own that returns what a real one may: names matched only through
// a short alias, and names that no real search returns (a separator in a
// name), which the mover must never copy or delete.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform_api.h"
#include "recording_box.h"
#include "test_code_page.h"

#include "../installer/failed_moves.h"
#include "../installer/install_paths.h"
#include "../installer/move_files.h"

static std::vector<std::string> searchResults;
static size_t nextResult;
static std::vector<std::string> copies, deletions;
static std::map<std::string, DWORD> copyErrors, deleteErrors; // by found name
static DWORD lastError;

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }
// Knows no code, so the report shows each by number.
DWORD FormatMessageA(DWORD, const void *, DWORD, DWORD, LPSTR, DWORD, void *) { return 0; }
DWORD GetCurrentDirectoryA(DWORD, LPSTR) { return 0; }
BOOL SetCurrentDirectoryA(LPCSTR) { return 1; }
BOOL CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES) { return 1; }
void BeginRun(LPCSTR) {}
void EndRun(void) {}
void LockKitFolder(void) {}
void UnlockKitFolder(void) {}
void BeginDeleteRecord(LPCSTR) {}
void EndDeleteRecord(void) {}
DWORD RemoveRemainingTemporaries(void) { return 0; }
BOOL RemainingTemporary(DWORD, LPSTR, DWORD, DWORD *) { return 0; }
BOOL IsCurrentDirectory(LPCSTR) { return 1; }

static BOOL Fill(WIN32_FIND_DATAA *record)
{
    if (nextResult == searchResults.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    record->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    strcpy(record->cFileName, searchResults[nextResult++].c_str());
    return 1;
}

HANDLE FindFirstFileA(LPCSTR, WIN32_FIND_DATAA *record)
{
    nextResult = 0;
    if (!Fill(record)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return (HANDLE)1;
}

BOOL FindNextFileA(HANDLE, WIN32_FIND_DATAA *record) { return Fill(record); }
BOOL FindClose(HANDLE) { return 1; }

BOOL WriteCopy(LPCSTR existingName, LPCSTR newName, PENDING_COPY *copy)
{
    copies.push_back(std::string(existingName) + " -> " + newName);
    strcpy(copy->sourceName, existingName);
    copy->size = 0;
    auto failing = copyErrors.find(existingName);
    if (failing == copyErrors.end())
        return 1;
    SetLastError(failing->second);
    return 0;
}

DWORD CopyBatchLimit(LPCSTR) { return COPY_BATCH_FILES; }
BOOL FlushCopies(PENDING_COPY *, DWORD) { return 1; }
BOOL NameCopy(PENDING_COPY *, DWORD, DWORD) { return 1; }
BOOL FlushFolder(LPCSTR) { return 1; }
BOOL OrderFolder(LPCSTR) { return 1; }
void DropCopy(PENDING_COPY *) {}
// The record of the deletes is kept, written and removed without a trace here.
BOOL DeletesMayBeCutShort(LPCSTR) { return 1; }
BOOL WriteWholeFile(LPCSTR, const void *, DWORD) { return 1; }
BOOL ReadWholeFile(LPCSTR, void *, DWORD, DWORD *)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}
BOOL RemoveFile(LPCSTR) { return 1; }
BOOL GetRegularFileSize(LPCSTR, unsigned long long *size)
{
    *size = 0;
    return 1;
}
BOOL CompareFiles(LPCSTR, LPCSTR, DWORD *relation)
{
    *relation = FILES_DIFFERENT;
    return 1;
}

BOOL DeleteCopiedSource(PENDING_COPY *copy)
{
    deletions.push_back(copy->sourceName);
    auto failing = deleteErrors.find(copy->sourceName);
    if (failing == deleteErrors.end())
        return 1;
    SetLastError(failing->second);
    return 0;
}

struct MoverCase {
    unsigned codePage;
    const char *pattern;
    std::vector<std::string> found;
    std::vector<std::string> moved;
    std::vector<std::string> reported;
};

TEST(MoverNames, OnlyOwnNamesThatNameTheFoundFileMove)
{
    const MoverCase cases[] = {
        // The Windows search's alias matches are skipped, not reported.
        { TEST_CODE_PAGE_PLATFORM, "*.lib", { "notes.library", "core.lib", "x.libs" }, { "core.lib" }, {} },
        // On Linux a backslash and a colon are ordinary characters; a slash
        // cannot be in a name, and a name holding one is never used.
        { TEST_CODE_PAGE_PLATFORM, "*.h", { "..\\v.h", "C:x.h", "q?x.h", "../v.h", "/etc/x.h" },
          { "..\\v.h", "C:x.h", "q?x.h" }, { "../v.h", "/etc/x.h" } },
        // A byte below 0x40 never completes a double-byte character, so a
        // lead byte does not hide the slash behind it.
        { TEST_CODE_PAGE_JAPANESE, "*.h", { "\x83/v.h", "\x83\x41.h" }, { "\x83\x41.h" }, { "\x83/v.h" } },
        { TEST_CODE_PAGE_UTF8, "*.h", { "\xd0/v.h", "\xd0\xb7.h" }, { "\xd0\xb7.h" }, { "\xd0/v.h" } },
    };
    for (const MoverCase &c : cases) {
        CodePageScope codePage(c.codePage);
        strcpy(workingDirectory, "/kit");
        ClearFailedMoves();
        searchResults = c.found;
        copies.clear();
        deletions.clear();

        MoveMatchingFiles(c.pattern, "INCLUDE");

        std::vector<std::string> expectedCopies;
        for (const std::string &name : c.moved)
            expectedCopies.push_back(name + " -> /kit/INCLUDE/" + name);
        EXPECT_EQ(copies, expectedCopies) << c.pattern;
        EXPECT_EQ(deletions, c.moved);
        ASSERT_EQ(failedMoveCount, c.reported.size());
        for (size_t i = 0; i < c.reported.size(); i++) {
            EXPECT_EQ(std::string(failedMoveNames[i]), c.reported[i]);
            EXPECT_EQ(failedMoveErrors[i], (DWORD)ERROR_INVALID_NAME) << c.reported[i];
        }
    }
}

// Each name that stays is recorded with the error of its own failure: the
// code the failed copy or delete left, or the mover's own for a name it
// refuses, whatever failed before or after it.
TEST(MoverNames, EachStayingNameKeepsTheErrorOfItsFailure)
{
    CodePageScope codePage(TEST_CODE_PAGE_PLATFORM);
    // A root of 300 characters: a name of 250 gives a target path longer
    // than the mover's 511.
    strcpy(workingDirectory, ("/" + std::string(299, 'k')).c_str());
    ClearFailedMoves();
    const std::string tooLong = std::string(248, 'l') + ".h";
    searchResults = { "full.h", "moved.h", "held.h", "a/b.h", tooLong, "gone.h" };
    copyErrors = { { "full.h", ERROR_DISK_FULL }, { "gone.h", ERROR_FILE_NOT_FOUND } };
    deleteErrors = { { "held.h", ERROR_SHARING_VIOLATION } };
    copies.clear();
    deletions.clear();

    MoveMatchingFiles("*.h", "INCLUDE");
    copyErrors.clear();
    deleteErrors.clear();

    const struct {
        const char *name;
        DWORD error;
    } expected[] = {
        { "full.h", ERROR_DISK_FULL },
        { "a/b.h", ERROR_INVALID_NAME },
        { tooLong.c_str(), ERROR_FILENAME_EXCED_RANGE },
        { "gone.h", ERROR_FILE_NOT_FOUND },
        // Deletes come when their batch is done, after the search.
        { "held.h", ERROR_SHARING_VIOLATION },
    };
    ASSERT_EQ(failedMoveCount, sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < failedMoveCount; i++) {
        EXPECT_EQ(std::string(failedMoveNames[i]), expected[i].name);
        EXPECT_EQ(failedMoveErrors[i], expected[i].error) << expected[i].name;
    }
    EXPECT_EQ(deletions, (std::vector<std::string>{ "moved.h", "held.h" }));
}
