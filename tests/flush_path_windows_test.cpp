// The flush path of Windows 8 and later, which Wine lacks: each copy's data
// written out alone (NtFlushBuffersFileEx with FLUSH_FLAGS_FILE_DATA_ONLY),
// one full flush for the batch, then the names, the folder's flush, and only
// then the deletes, and the kit folder's flush before the box. The lookup
// of system functions is a stand-in here (flush_path_stand_in.cpp) that
// answers NtFlushBuffersFileEx with a recording one; the names, the full
// flushes and the deletes are recorded at the import table. A failing
// write-out or flush leaves the batch's sources and reports them. The
// same stand-ins show the layer what Wine cannot: a volume that names its
// own file system (Wine's Linux names hidden), and a reparse point.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "flush_path_stand_in.h"
#include "import_slot.h"
#include "kit_folder.h"
#include "recording_box.h"

#include "platform_api.h"
#include "../installer/failed_moves.h"
#include "../installer/install_main.h"

static bool failFullFlush;

static std::string Narrow(LPCWSTR wide)
{
    const WCHAR *name = wcsrchr(wide, L'\\');
    char narrow[1024];
    WideCharToMultiByte(CP_UTF8, 0, name ? name + 1 : wide, -1, narrow, sizeof narrow, NULL, NULL);
    return narrow;
}

static FARPROC Kernel32Function(const char *name)
{
    return GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
}

// A full flush of a file, or the flush of a folder.
static BOOL WINAPI TestFlushFileBuffers(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(file, &info);
    bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    flushEvents.push_back({ folder ? FLUSH_FOLDER : FLUSH_FULL, FileNameOf(file), 0, "" });
    if (!folder && failFullFlush) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    return systemFlushFileBuffers(file);
}

static BOOL WINAPI TestMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    typedef BOOL(WINAPI * MoveFunction)(LPCWSTR, LPCWSTR, DWORD);
    static MoveFunction system = (MoveFunction)(void *)Kernel32Function("MoveFileExW");
    BOOL moved = system(from, to, flags);
    if (moved)
        flushEvents.push_back({ NAME, Narrow(to), 0, Narrow(from) });
    return moved;
}

static BOOL WINAPI TestSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID data,
                                                  DWORD size)
{
    typedef BOOL(WINAPI * SetFunction)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    static SetFunction system = (SetFunction)(void *)Kernel32Function("SetFileInformationByHandle");
    if (kind == FileDispositionInfo)
        flushEvents.push_back({ DELETE_SOURCE, FileNameOf(file), 0, "" });
    return system(file, kind, data, size);
}

// The volume's answers while the stand-in gives them: the file-system
// name a handle of the folder gives and the one its volume's root gives
// (null: the call fails, as Wine's does on a FUSE mount), and the drive's
// type. Off, the system answers.
struct VolumeAnswers {
    bool on;
    const WCHAR *byHandle;
    const WCHAR *byRoot;
    UINT driveType;
};
static VolumeAnswers volume;

static BOOL StandInFileSystem(const WCHAR *answer, LPWSTR name, DWORD capacity)
{
    if (answer == NULL || name == NULL || wcslen(answer) >= capacity) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    wcscpy(name, answer);
    return TRUE;
}

static BOOL WINAPI TestGetVolumeInformationByHandleW(HANDLE file, LPWSTR label, DWORD labelCapacity, LPDWORD serial,
                                                     LPDWORD longest, LPDWORD flags, LPWSTR name, DWORD capacity)
{
    typedef BOOL(WINAPI * Function)(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    static Function system = (Function)(void *)Kernel32Function("GetVolumeInformationByHandleW");
    if (!volume.on)
        return system(file, label, labelCapacity, serial, longest, flags, name, capacity);
    return StandInFileSystem(volume.byHandle, name, capacity);
}

static BOOL WINAPI TestGetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD labelCapacity, LPDWORD serial,
                                             LPDWORD longest, LPDWORD flags, LPWSTR name, DWORD capacity)
{
    typedef BOOL(WINAPI * Function)(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD);
    static Function system = (Function)(void *)Kernel32Function("GetVolumeInformationW");
    if (!volume.on)
        return system(root, label, labelCapacity, serial, longest, flags, name, capacity);
    return StandInFileSystem(volume.byRoot, name, capacity);
}

static UINT WINAPI TestGetDriveTypeW(LPCWSTR root)
{
    typedef UINT(WINAPI * Function)(LPCWSTR);
    static Function system = (Function)(void *)Kernel32Function("GetDriveTypeW");
    return volume.on ? volume.driveType : system(root);
}

// The file that the stand-in shows as a reparse point, by its own name,
// with its tag: Wine 8 makes no reparse points (its CreateSymbolicLinkW
// makes nothing), and shows a Linux link as the file it leads to.
static std::string reparseName;
static DWORD reparseTag;

static BOOL WINAPI TestGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    typedef BOOL(WINAPI * Function)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
    static Function system = (Function)(void *)Kernel32Function("GetFileInformationByHandle");
    BOOL known = system(file, info);
    if (known && !reparseName.empty() && FileNameOf(file) == reparseName)
        info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return known;
}

static BOOL WINAPI TestGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID data,
                                                    DWORD size)
{
    typedef BOOL(WINAPI * Function)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    static Function system = (Function)(void *)Kernel32Function("GetFileInformationByHandleEx");
    BOOL known = system(file, kind, data, size);
    if (known && kind == FileAttributeTagInfo && !reparseName.empty() && FileNameOf(file) == reparseName) {
        FILE_ATTRIBUTE_TAG_INFO *tag = (FILE_ATTRIBUTE_TAG_INFO *)data;
        tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        tag->ReparseTag = reparseTag;
    }
    return known;
}

extern "C" {
extern void *const importedGetVolumeInformationByHandleW __asm__(IMPORT_SLOT(GetVolumeInformationByHandleW, 32));
extern void *const importedGetVolumeInformationW __asm__(IMPORT_SLOT(GetVolumeInformationW, 32));
extern void *const importedGetDriveTypeW __asm__(IMPORT_SLOT(GetDriveTypeW, 4));
extern void *const importedGetFileInformationByHandle __asm__(IMPORT_SLOT(GetFileInformationByHandle, 8));
extern void *const importedGetFileInformationByHandleEx __asm__(IMPORT_SLOT(GetFileInformationByHandleEx, 16));
void *const importedGetVolumeInformationByHandleW = (void *)&TestGetVolumeInformationByHandleW;
void *const importedGetVolumeInformationW = (void *)&TestGetVolumeInformationW;
void *const importedGetDriveTypeW = (void *)&TestGetDriveTypeW;
void *const importedGetFileInformationByHandle = (void *)&TestGetFileInformationByHandle;
void *const importedGetFileInformationByHandleEx = (void *)&TestGetFileInformationByHandleEx;
extern void *const importedFlushFileBuffers __asm__(IMPORT_SLOT(FlushFileBuffers, 4));
extern void *const importedMoveFileExW __asm__(IMPORT_SLOT(MoveFileExW, 12));
extern void *const importedSetFileInformationByHandle __asm__(IMPORT_SLOT(SetFileInformationByHandle, 16));
void *const importedFlushFileBuffers = (void *)&TestFlushFileBuffers;
void *const importedMoveFileExW = (void *)&TestMoveFileExW;
void *const importedSetFileInformationByHandle = (void *)&TestSetFileInformationByHandle;
}

static std::string Reason(DWORD error)
{
    char reason[FAILED_REASON_CAPACITY];
    DescribeError(error, reason, sizeof reason);
    return reason;
}

static std::string Kinds(const std::vector<FlushEvent> &events)
{
    static const char letters[] = { 'd', 'F', 'f', 'n', 'x' };
    std::string kinds;
    for (const FlushEvent &event : events)
        kinds += letters[event.kind];
    return kinds;
}

// Two headers, one library: the headers' batch, then the libraries'.
struct KitFile {
    const char *folder;
    std::string bytes;
};
static const std::map<std::string, KitFile> kitFiles = {
    { "a.h", { "INCLUDE", "the header a" } },
    { "b.h", { "INCLUDE", "the header b" } },
    { "c.lib", { "LIB", "the library c" } },
};

static void WriteKit(const fs::path &kit)
{
    for (const auto &file : kitFiles)
        WriteFile(kit / file.first, file.second.bytes);
}

static int Install()
{
    flushEvents.clear();
    ResetRecordedBox();
    return InstallMain(nullptr, nullptr, nullptr, 0);
}

TEST(FlushPath, DataOfEachCopyThenOneFlushThenNamesFolderAndDeletes)
{
    KitScope scope;
    WriteKit(scope.kit);
    ASSERT_EQ(Install(), 0) << recordedBox.text;
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "a.h"), "the header a");
    EXPECT_EQ(ReadFile(scope.kit / "INCLUDE" / "b.h"), "the header b");
    EXPECT_EQ(ReadFile(scope.kit / "LIB" / "c.lib"), "the library c");

    // d: data written out, F: full flush, n: name, f: folder flush,
    // x: delete. Between a batch's names and its deletes, the record of
    // those deletes is written and flushed (F) and the kit folder flushed
    // (f); after the deletes the kit folder is flushed again.
    ASSERT_EQ(Kinds(flushEvents), "ddFnnfFfxxf" "dFnfFfxf" "f");
    std::vector<FlushEvent> &e = flushEvents;
    // Each copy's data alone, on its temporary; the full flush on one of
    // the batch's temporaries; each temporary named as its kit file.
    std::map<std::string, std::string> named; // temporary -> name
    for (int i : { 3, 4, 13 })
        named[e[i].from] = e[i].name;
    std::set<std::string> batch1 = { e[0].name, e[1].name }, batch2 = { e[11].name };
    for (int i : { 0, 1, 11 }) {
        EXPECT_EQ(e[i].flags, 1u) << "FLUSH_FLAGS_FILE_DATA_ONLY";
        EXPECT_EQ(e[i].name.rfind(".lumenar-", 0), 0u) << e[i].name;
    }
    EXPECT_EQ((std::set<std::string>{ named[e[0].name], named[e[1].name] }), (std::set<std::string>{ "a.h", "b.h" }));
    EXPECT_EQ(named[e[11].name], "c.lib");
    EXPECT_TRUE(batch1.count(e[2].name)) << e[2].name;
    EXPECT_TRUE(batch2.count(e[12].name)) << e[12].name;
    EXPECT_EQ(e[5].name, "INCLUDE");
    EXPECT_EQ(e[14].name, "LIB");
    const std::string kitName = scope.kit.filename().string();
    for (int i : { 7, 10, 16, 18, 19 })
        EXPECT_EQ(e[i].name, kitName) << i;
    EXPECT_EQ((std::set<std::string>{ e[8].name, e[9].name }), (std::set<std::string>{ "a.h", "b.h" }));
    EXPECT_EQ(e[17].name, "c.lib");
}

TEST(FlushPath, FailingWriteOutOrFlushLeavesTheSourceAndReportsIt)
{
    struct FailCase {
        const char *what;
        int dataFlush;   // the data flush that fails, 0 for none
        bool fullFlush;  // every full flush of a copy fails
        size_t keptHeaders;
    };
    static const FailCase cases[] = {
        { "second write-out", 2, false, 1 },
        { "batch flush", 0, true, 2 },
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        KitScope scope;
        WriteKit(scope.kit);
        failDataFlushAt = c.dataFlush;
        failFullFlush = c.fullFlush;
        int status = Install();
        failDataFlushAt = 0;
        failFullFlush = false;
        EXPECT_EQ(status, 1);
        // The sources reported are those still in the kit, whole, with the
        // device's error as the reason; the others moved. When every full
        // flush fails, the libraries' batch fails alike.
        std::set<std::string> kept, reported;
        for (const auto &file : kitFiles) {
            bool inKit = fs::exists(scope.kit / file.first);
            fs::path moved = scope.kit / file.second.folder / file.first;
            EXPECT_NE(inKit, fs::exists(moved)) << file.first;
            EXPECT_EQ(ReadFile(inKit ? scope.kit / file.first : moved), file.second.bytes);
            if (inKit)
                kept.insert(file.first + ": its copy could not be made in " + file.second.folder + ": " +
                            Reason(ERROR_IO_DEVICE));
        }
        EXPECT_EQ(kept.size(), c.fullFlush ? 3u : c.keptHeaders);
        std::string text = recordedBox.text;
        size_t lineEnd = text.find('\n');
        EXPECT_EQ(text.substr(0, lineEnd), "Lumenar was not installed completely: " + std::to_string(kept.size()) +
                                                (kept.size() == 1 ? " file" : " files") + " could not be moved.");
        while (lineEnd != std::string::npos) {
            size_t next = text.find('\n', lineEnd + 1);
            reported.insert(text.substr(lineEnd + 1, next == std::string::npos ? next : next - lineEnd - 1));
            lineEnd = next;
        }
        EXPECT_EQ(reported, kept);
        // No temporary stays, and no source was deleted before the flush.
        for (const char *folder : { "INCLUDE", "LIB" })
            for (const fs::directory_entry &entry : fs::directory_iterator(scope.kit / folder))
                EXPECT_NE(entry.path().filename().string().rfind(".lumenar-", 0), 0u) << entry.path();
    }
}

// Only NTFS and ReFS, as the folder's volume names them, leave out the
// record of deletes; under Wine (its Linux names shown) no answer counts,
// since Wine makes its file-system names up. The stand-in gives the
// volume's answers.
TEST(VolumeFileSystem, OnlyNtfsAndReFsOnWindowsNeedNoRecordOfDeletes)
{
    struct VolumeCase {
        const char *what;
        bool wine;
        VolumeAnswers answers;
        BOOL mayBeCutShort;
    };
    static const VolumeCase cases[] = {
        { "NTFS", false, { true, L"NTFS", L"NTFS", DRIVE_FIXED }, FALSE },
        { "ReFS", false, { true, L"ReFS", L"ReFS", DRIVE_FIXED }, FALSE },
        { "NTFS by its root alone", false, { true, NULL, L"NTFS", DRIVE_FIXED }, FALSE },
        { "FAT", false, { true, L"FAT", L"FAT", DRIVE_REMOVABLE }, TRUE },
        { "FAT32", false, { true, L"FAT32", L"FAT32", DRIVE_REMOVABLE }, TRUE },
        { "exFAT", false, { true, L"exFAT", L"exFAT", DRIVE_REMOVABLE }, TRUE },
        { "a file system the layer does not know", false, { true, L"UDF", L"UDF", DRIVE_FIXED }, TRUE },
        { "no answer", false, { true, NULL, NULL, DRIVE_FIXED }, TRUE },
        { "NTFS on a share", false, { true, L"NTFS", L"NTFS", DRIVE_REMOTE }, TRUE },
        { "Wine's NTFS", true, { true, L"NTFS", L"NTFS", DRIVE_FIXED }, TRUE },
        { "Wine's own answer", true, { false, NULL, NULL, 0 }, TRUE },
    };
    KitScope scope;
    for (const VolumeCase &c : cases) {
        SCOPED_TRACE(c.what);
        hideUnixNames = !c.wine;
        volume = c.answers;
        BOOL mayBeCutShort = DeletesMayBeCutShort(scope.kit.string().c_str());
        volume = {};
        hideUnixNames = false;
        EXPECT_EQ(mayBeCutShort, c.mayBeCutShort);
    }
}

// The record's files are looked at as themselves: a symbolic link or a
// junction is refused with its own code, whether it is the record, a kit
// file or its copy; a reparse point that leads nowhere else (a compressed
// file) is read through its filter. The stand-in shows one file as the
// reparse point.
TEST(RecordFiles, ALinkIsRefusedAndAFilteredFileRead)
{
    struct ReparseCase {
        const char *what;
        DWORD tag;
        DWORD error; // 0: read as the file
    };
    static const ReparseCase cases[] = {
        { "a symbolic link", 0xA000000Cu, LUMENAR_ERROR_LINK },
        { "a junction", 0xA0000003u, LUMENAR_ERROR_LINK },
        { "a compressed file", 0x80000017u, 0 },
    };
    KitScope scope;
    WriteFile(scope.kit / "entry.h", "the same bytes");
    WriteFile(scope.kit / "other.h", "the same bytes");
    const std::string entry = (scope.kit / "entry.h").string(), other = (scope.kit / "other.h").string();
    for (const ReparseCase &c : cases) {
        SCOPED_TRACE(c.what);
        reparseName = "entry.h";
        reparseTag = c.tag;
        char bytes[64];
        DWORD length = 0, relation = 99, back = 99;
        unsigned long long size = 0;
        BOOL read = ReadWholeFile(entry.c_str(), bytes, sizeof bytes, &length);
        DWORD readError = GetLastError();
        BOOL stamped = GetRegularFileSize(entry.c_str(), &size);
        DWORD stampError = GetLastError();
        BOOL compared = CompareFiles(entry.c_str(), other.c_str(), &relation);
        DWORD compareError = GetLastError();
        BOOL comparedBack = CompareFiles(other.c_str(), entry.c_str(), &back);
        DWORD backError = GetLastError();
        reparseName.clear();
        if (c.error != 0) {
            EXPECT_FALSE(read);
            EXPECT_EQ(readError, c.error);
            EXPECT_FALSE(stamped);
            EXPECT_EQ(stampError, c.error);
            EXPECT_FALSE(compared);
            EXPECT_EQ(compareError, c.error);
            EXPECT_FALSE(comparedBack);
            EXPECT_EQ(backError, c.error);
            continue;
        }
        ASSERT_TRUE(read) << readError;
        EXPECT_EQ(std::string(bytes, length), "the same bytes");
        ASSERT_TRUE(stamped) << stampError;
        EXPECT_EQ(size, 14u);
        ASSERT_TRUE(compared) << compareError;
        EXPECT_EQ(relation, (DWORD)FILES_SAME_BYTES);
        ASSERT_TRUE(comparedBack) << backError;
        EXPECT_EQ(back, (DWORD)FILES_SAME_BYTES);
    }
}
