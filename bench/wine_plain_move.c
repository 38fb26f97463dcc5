/* The reference for the installer under Wine: each header and library of the
   current directory moved by the system's plain CopyFileA and DeleteFileA,
   headers first, with nothing checked and nothing flushed. */
#include <windows.h>

static void MovePattern(const char *pattern, const char *folder)
{
    char target[MAX_PATH * 2];
    WIN32_FIND_DATAA found;
    CreateDirectoryA(folder, NULL);
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        lstrcpyA(target, folder);
        lstrcatA(target, "\\");
        lstrcatA(target, found.cFileName);
        if (CopyFileA(found.cFileName, target, FALSE))
            DeleteFileA(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show)
{
    (void)instance;
    (void)previous;
    (void)arguments;
    (void)show;
    MovePattern("*.h", "INCLUDE");
    MovePattern("*.lib", "LIB");
    return 0;
}
