// The flush path of Windows 8 and later, which Wine lacks: on NTFS and ReFS
// each copy's data written out alone (NtFlushBuffersFileEx with
// FLUSH_FLAGS_FILE_DATA_ONLY) and one full flush for the batch, on any
// other volume each copy flushed whole; then the names, the folder's
// flush, and only then the deletes, and the kit folder's flush before the
// box. The lookup
// of system functions is a stand-in here (flush_path_stand_in.cpp) that
// answers NtFlushBuffersFileEx with a recording one; the names, the full
// flushes and the deletes are recorded at the import table. A failing
// write-out or flush leaves the batch's sources and reports them. The
// same stand-ins show the layer what Wine cannot: a volume that names its
// own file system (Wine's Linux names hidden), and a reparse point.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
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

// A full flush of a file, or the flush of a folder. The copies of a batch
// are flushed by several threads at once.
static BOOL WINAPI TestFlushFileBuffers(HANDLE file)
{
    static std::mutex recording;
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(file, &info);
    bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    {
        std::lock_guard<std::mutex> hold(recording);
        flushEvents.push_back({ folder ? FLUSH_FOLDER : FLUSH_FULL, FileNameOf(file), 0, "" });
    }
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

// A volume as the flush path meets it: under Wine (its Linux names shown,
// the system's answers) or as a Windows volume that names its own file
// system (the stand-in's answers, Wine's Linux names hidden).
struct VolumeSetting {
    bool wine;
    VolumeAnswers answers;
};
static const VolumeSetting localNtfs = { false, { true, L"NTFS", L"NTFS", DRIVE_FIXED } };

static int Install(const VolumeSetting &setting = localNtfs)
{
    flushEvents.clear();
    ResetRecordedBox();
    hideUnixNames = !setting.wine;
    volume = setting.answers;
    int status = InstallMain(nullptr, nullptr, nullptr, 0);
    volume = {};
    hideUnixNames = false;
    return status;
}

// Each copy's name comes only once its data is flushed: on NTFS and ReFS
// written out alone (d, with FLUSH_FLAGS_FILE_DATA_ONLY) and then covered
// by one full flush (F) of one of its batch's temporaries; anywhere else
// flushed whole (F) on its own temporary, with nothing written out alone.
// Then the folder's flush (f) and only then the deletes (x). Where the
// record of deletes is kept (all but NTFS and ReFS), it is written and
// flushed (F) and the kit folder flushed (f) between a batch's names and
// its deletes, and the kit folder is flushed again after the deletes;
// on NTFS and ReFS the kit folder is flushed once, before the box.
TEST(FlushPath, OneFlushForABatchOnlyOnNtfsAndReFs)
{
    struct VolumeCase {
        const char *what;
        VolumeSetting setting;
        bool dataAlone;
        const char *kinds;
    };
    static const char *const batchKinds = "ddFnnfxx" "dFnfx" "f";
    static const char *const wholeKinds = "FFnnfFfxxf" "FnfFfxf" "f";
    static const VolumeCase cases[] = {
        { "NTFS", localNtfs, true, batchKinds },
        { "ReFS", { false, { true, L"ReFS", L"ReFS", DRIVE_FIXED } }, true, batchKinds },
        { "FAT32", { false, { true, L"FAT32", L"FAT32", DRIVE_REMOVABLE } }, false, wholeKinds },
        { "exFAT", { false, { true, L"exFAT", L"exFAT", DRIVE_REMOVABLE } }, false, wholeKinds },
        { "NTFS on a share", { false, { true, L"NTFS", L"NTFS", DRIVE_REMOTE } }, false, wholeKinds },
        { "a file system the layer does not know", { false, { true, L"UDF", L"UDF", DRIVE_FIXED } }, false,
          wholeKinds },
        { "no answer", { false, { true, NULL, NULL, DRIVE_FIXED } }, false, wholeKinds },
        { "Wine's NTFS", { true, { true, L"NTFS", L"NTFS", DRIVE_FIXED } }, false, wholeKinds },
    };
    for (const VolumeCase &c : cases) {
        SCOPED_TRACE(c.what);
        KitScope scope;
        WriteKit(scope.kit);
        ASSERT_EQ(Install(c.setting), 0) << recordedBox.text;
        for (const auto &file : kitFiles)
            EXPECT_EQ(ReadFile(scope.kit / file.second.folder / file.first), file.second.bytes) << file.first;
        EXPECT_EQ(Kinds(flushEvents), c.kinds);

        const std::vector<FlushEvent> &e = flushEvents;
        std::map<std::string, std::string> named; // temporary -> name
        for (size_t i = 0; i < e.size(); i++) {
            if (e[i].kind == FLUSH_DATA) {
                EXPECT_EQ(e[i].flags, 1u) << "FLUSH_FLAGS_FILE_DATA_ONLY";
                EXPECT_EQ(e[i].name.rfind(".lumenar-", 0), 0u) << e[i].name;
            }
            if (e[i].kind != NAME)
                continue;
            named[e[i].from] = e[i].name;
            // Where the copy's data was flushed before its name: by its own
            // full flush, or by a data write-out of its own and a full flush
            // after it.
            size_t own = e.size(), alone = e.size(), after = e.size();
            for (size_t j = 0; j < i; j++) {
                if (e[j].kind == FLUSH_FULL && e[j].name == e[i].from)
                    own = j;
                if (e[j].kind == FLUSH_DATA && e[j].name == e[i].from)
                    alone = j;
                if (e[j].kind == FLUSH_FULL && alone < j)
                    after = j;
            }
            if (c.dataAlone) {
                EXPECT_LT(alone, i) << e[i].name << ": its data was not written out alone";
                EXPECT_LT(after, i) << e[i].name << ": no full flush after its data's write-out";
            } else {
                EXPECT_LT(own, i) << e[i].name << ": its copy was not flushed whole";
            }
        }
        EXPECT_EQ(named.size(), 3u);
        std::set<std::string> names;
        for (const auto &entry : named)
            names.insert(entry.second);
        EXPECT_EQ(names, (std::set<std::string>{ "a.h", "b.h", "c.lib" }));
        // Each target folder is flushed after its names, the kit folder
        // last; the deletes are the kit files.
        std::vector<std::string> folders, deleted;
        for (const FlushEvent &event : e) {
            if (event.kind == FLUSH_FOLDER && event.name != scope.kit.filename().string())
                folders.push_back(event.name);
            if (event.kind == DELETE_SOURCE && event.name.rfind(".lumenar-", 0) != 0)
                deleted.push_back(event.name);
        }
        EXPECT_EQ(folders, (std::vector<std::string>{ "INCLUDE", "LIB" }));
        EXPECT_EQ(std::set<std::string>(deleted.begin(), deleted.end()),
                  (std::set<std::string>{ "a.h", "b.h", "c.lib" }));
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.back().name, scope.kit.filename().string());
    }
}

TEST(FlushPath, FailingWriteOutOrFlushLeavesTheSourceAndReportsIt)
{
    struct FailCase {
        const char *what;
        int dataFlush;   // the data flush that fails, 0 for none
        bool fullFlush;  // every full flush of a copy fails
        size_t keptHeaders;
        VolumeSetting setting;
    };
    static const VolumeSetting fat32 = { false, { true, L"FAT32", L"FAT32", DRIVE_REMOVABLE } };
    static const FailCase cases[] = {
        { "second write-out", 2, false, 1, localNtfs },
        { "batch flush", 0, true, 2, localNtfs },
        { "a copy's own flush on FAT32", 0, true, 2, fat32 },
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.what);
        KitScope scope;
        WriteKit(scope.kit);
        failDataFlushAt = c.dataFlush;
        failFullFlush = c.fullFlush;
        int status = Install(c.setting);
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
