// A stand-in for a virus scanner or a search indexer: every new file in the
// folders it is given (temporaries included) is opened without sharing as
// soon as it can be, held for 100 to 300 milliseconds and closed again,
// until the scanner is ended. "--forever FILE" first also holds FILE, from
// the start, for good. It writes "watching" once it has looked at every
// folder.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { MAX_SEEN = 16384 };
static WCHAR seen[MAX_SEEN][MAX_PATH];
static LONG seenCount;

static bool Seen(const WCHAR *path)
{
    for (LONG i = 0; i < seenCount; i++)
        if (wcscmp(seen[i], path) == 0)
            return true;
    return false;
}

static DWORD WINAPI Hold(void *argument)
{
    const WCHAR *path = (const WCHAR *)argument;
    for (int attempt = 0; attempt < 5000; attempt++) {
        HANDLE file = CreateFileW(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_ACCESS_DENIED)
                return 0;
            Sleep(1);
            continue;
        }
        Sleep(100 + rand() % 201);
        CloseHandle(file);
        return 0;
    }
    return 0;
}

int main(void)
{
    int count = 0;
    LPWSTR *arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    int first = 1;
    if (count > 2 && wcscmp(arguments[1], L"--forever") == 0) {
        if (CreateFileW(arguments[2], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL) == INVALID_HANDLE_VALUE)
            return 1;
        first = 3;
    }
    srand(GetCurrentProcessId());
    bool announced = false;
    for (;;) {
        for (int folder = first; folder < count; folder++) {
            WCHAR pattern[MAX_PATH];
            _snwprintf(pattern, MAX_PATH, L"%ls\\*", arguments[folder]);
            WIN32_FIND_DATAW found;
            HANDLE search = FindFirstFileW(pattern, &found);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY || seenCount == MAX_SEEN)
                    continue;
                WCHAR *path = seen[seenCount];
                _snwprintf(path, MAX_PATH, L"%ls\\%ls", arguments[folder], found.cFileName);
                if (Seen(path))
                    continue;
                seenCount++;
                HANDLE thread = CreateThread(NULL, 64 * 1024, Hold, path, 0, NULL);
                if (thread)
                    CloseHandle(thread);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        // After the first look at every folder (and the file held for good
        // taken), the test may start the run.
        if (!announced) {
            puts("watching");
            fflush(stdout);
            announced = true;
        }
        Sleep(1);
    }
}
