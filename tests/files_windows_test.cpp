// The Windows layer's copy and delete, called as the core calls them: what
// a copy keeps, which targets it refuses, the temporary it leaves nowhere,
// and the delete that removes only the file just copied.
#include <gtest/gtest.h>

#include "platform_api.h"

#include "cannot_run.h"
#include "kit_folder.h"
#include "move_one.h"
#include "recording_box.h"

#include "../installer/install_main.h"

static DWORD Attributes(const char *name)
{
    return GetFileAttributesA(name);
}

static FILETIME LastWrite(const char *name)
{
    // Zeroed first, so a file whose data cannot be read gives time 0, not stray bytes.
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExA(name, GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

static void SetLastWrite(const char *name, unsigned long long time)
{
    // The right to write attributes is all that SetFileTime needs, so the file's bytes are not
    // opened for writing.
    HANDLE file = CreateFileA(name, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    // A FILETIME holds 100-nanosecond steps in two halves, low 32 bits first, so the 64-bit count
    // is split here.
    FILETIME when = { (DWORD)time, (DWORD)(time >> 32) };
    SetFileTime(file, NULL, NULL, &when);
    CloseHandle(file);
}

// Names in a folder, files and folders alike, sorted.
static std::vector<std::string> Entries(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order; sorted, they can be compared with a
    // literal list. The order is by byte value, so capitals come before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

// The layer's temporaries in a folder.
static std::vector<std::string> Temporaries(const fs::path &folder)
{
    // Only the prefix is compared, so a user's file such as ".lumenar-notes.tmp" would be listed
    // too. The test that makes such files compares Entries instead.
    std::vector<std::string> names;
    for (const std::string &name : Entries(folder))
        if (name.rfind(".lumenar-", 0) == 0)
            names.push_back(name);
    return names;
}

// A whole move of one file through the layer, as the core makes it: write,
// flush, name, flush the folder, delete. Returns the step that failed, with
// its error, or "" when the move went through.
static std::string Move(const std::string &source, const std::string &target, DWORD *error)
{
    // One record serves every call, so a move must be over before the next begins.
    static PENDING_COPY copy;
    *error = 0;
    if (!WriteCopy(source.c_str(), target.c_str(), &copy)) {
        *error = GetLastError();
        return "write";
    }
    if (!FlushCopies(&copy, 1)) {
        *error = GetLastError();
        // The error is read before DropCopy, whose own system calls could replace it.
        DropCopy(&copy);
        return "flush";
    }
    // A refused name returns without DropCopy: the refusal test relies on NameCopy itself to take
    // the temporary away.
    if (!NameCopy(&copy, 1, 0)) {
        *error = GetLastError();
        return "name";
    }
    // "INCLUDE\\Core.h" gives "INCLUDE". The target needs a backslash for this; the one target
    // here without any, "new.h", is expected to stop at the naming step above.
    std::string folder = target.substr(0, target.rfind('\\'));
    if (!FlushFolder(folder.c_str())) {
        *error = GetLastError();
        DropCopy(&copy);
        return "flush folder";
    }
    // Last on purpose: the source goes only once the copy's bytes and its name in the folder have
    // been flushed, so a crash at any earlier step still finds the source.
    if (!DeleteCopiedSource(&copy)) {
        *error = GetLastError();
        return "delete";
    }
    return "";
}

TEST(WindowsFiles, CopyKeepsBytesAttributesAndLastWriteTime)
{
    RunScope scope;
    fs::create_directory("INCLUDE");
    struct Source {
        const char *name;
        DWORD attributes;
    };
    static const Source sources[] = {
        { "plain.h", FILE_ATTRIBUTE_ARCHIVE },
        { "locked.h", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE },
        { "hidden.h", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE },
    };
    std::string bytes(700 * 1000, '\0');
    // The bytes i * 7 alone would repeat every 256 bytes; i / 1000 shifts the pattern along. Two
    // places 65536 bytes apart differ by 65 or 66, so a block that was swapped or written twice
    // shows in the comparison.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(i * 7 + i / 1000);
    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        std::string target = std::string("INCLUDE\\") + source.name;
        WriteFile(source.name, bytes);
        // Set after the bytes, since writing them would move the time on. The value falls in April
        // 2019, so a copy that merely got the current time cannot match.
        SetLastWrite(source.name, 132000000000000000ull);
        // Attributes come last: once a file is read-only it can no longer be opened for writing.
        ASSERT_TRUE(SetFileAttributesA(source.name, source.attributes));
        PENDING_COPY copy;
        ASSERT_TRUE(WriteCopy(source.name, target.c_str(), &copy)) << GetLastError();
        EXPECT_EQ(copy.size, bytes.size());
        EXPECT_STREQ(copy.sourceName, source.name);
        ASSERT_TRUE(FlushCopies(&copy, 1));
        ASSERT_TRUE(NameCopy(&copy, 1, 0)) << GetLastError();
        // The source is not deleted here, as its time is still to be compared. Dropping a copy
        // that already has its name must leave the target in place, which the next checks read.
        DropCopy(&copy);
        EXPECT_EQ(ReadFile(target), bytes);
        // FILE_ATTRIBUTE_NORMAL only says that no other attribute is set, so it is masked out
        // before comparing.
        EXPECT_EQ(Attributes(target.c_str()) & ~FILE_ATTRIBUTE_NORMAL, source.attributes);
        FILETIME copied = LastWrite(target.c_str()), original = LastWrite(source.name);
        EXPECT_EQ(CompareFileTime(&copied, &original), 0);
        // Read-only files resist deletion, so both are made normal again for whatever clears the
        // folder.
        SetFileAttributesA(source.name, FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ "hidden.h", "locked.h", "plain.h" }));
}

TEST(WindowsFiles, ABatchIsNamedOnlyOnceFlushedAndDeletedOnlyOnceNamed)
{
    RunScope scope;
    fs::create_directory("INCLUDE");
    static PENDING_COPY batch[5];
    std::vector<std::string> names;
    for (int i = 0; i < 5; i++) {
        // With one digit each, the order of creation is also the sorted order, so names can be
        // compared with Entries directly.
        names.push_back("h" + std::to_string(i) + ".h");
        WriteFile(names.back(), "header " + std::to_string(i));
        ASSERT_TRUE(WriteCopy(names.back().c_str(), ("INCLUDE\\" + names.back()).c_str(), &batch[i]));
    }
    // Written, but under no final name yet, and every source still there.
    EXPECT_EQ(Temporaries("INCLUDE").size(), 5u);
    // Five entries in all and five temporaries among them: no final name exists yet.
    EXPECT_EQ(Entries("INCLUDE").size(), 5u);
    ASSERT_TRUE(FlushCopies(batch, 5));
    // NameCopy gets the whole batch and its length besides the index, and is called only after the
    // whole batch was flushed.
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(NameCopy(batch, 5, i)) << GetLastError();
    EXPECT_EQ(Entries("INCLUDE"), names);
    // The new names are flushed before any source goes; the kit's own folder is flushed after the
    // deletes.
    ASSERT_TRUE(FlushFolder((fs::current_path() / "INCLUDE").string().c_str()));
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(DeleteCopiedSource(&batch[i])) << GetLastError();
    ASSERT_TRUE(FlushFolder(fs::current_path().string().c_str()));
    EXPECT_EQ(Entries("."), std::vector<std::string>{ "INCLUDE" });
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ReadFile("INCLUDE\\" + names[i]), "header " + std::to_string(i));
}

TEST(WindowsFiles, RefusedTargetsKeepTheirFilesAndLeaveNoTemporary)
{
    RunScope scope;
    fs::create_directory("INCLUDE");
    struct Refusal {
        const char *what;
        const char *target;
        const char *step;
        DWORD error;
    };
    WriteFile("INCLUDE\\locked.h", "older, read-only");
    SetFileAttributesA("INCLUDE\\locked.h", FILE_ATTRIBUTE_READONLY);
    fs::create_directory("INCLUDE\\folder.h");
    static const Refusal refusals[] = {
        { "a read-only target", "INCLUDE\\locked.h", "name", LUMENAR_ERROR_READ_ONLY },
        { "a folder", "INCLUDE\\folder.h", "name", ERROR_ACCESS_DENIED },
        { "a hard link of the source", "INCLUDE\\self.h", "name", LUMENAR_ERROR_TARGET_IS_SOURCE },
        { "the source itself", "new.h", "name", LUMENAR_ERROR_TARGET_IS_SOURCE },
        { "a missing folder", "LIB\\new.h", "write", ERROR_PATH_NOT_FOUND },
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        WriteFile("new.h", "newer");
        fs::remove("INCLUDE\\self.h");
        ASSERT_TRUE(CreateHardLinkA("INCLUDE\\self.h", "new.h", NULL));
        DWORD error;
        EXPECT_EQ(Move("new.h", refusal.target, &error), refusal.step);
        EXPECT_EQ(error, refusal.error);
        EXPECT_EQ(ReadFile("new.h"), "newer");
        EXPECT_EQ(Temporaries("."), std::vector<std::string>{});
        EXPECT_EQ(Temporaries("INCLUDE"), std::vector<std::string>{});
    }
    EXPECT_EQ(ReadFile("INCLUDE\\locked.h"), "older, read-only");
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ "folder.h", "locked.h", "self.h" }));
    SetFileAttributesA("INCLUDE\\locked.h", FILE_ATTRIBUTE_NORMAL);

    // A source that is missing or a folder gives no copy either.
    DWORD error;
    EXPECT_EQ(Move("missing.h", "INCLUDE\\missing.h", &error), "write");
    EXPECT_EQ(error, (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Move("INCLUDE", "INCLUDE\\INCLUDE.h", &error), "write");
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ "folder.h", "locked.h", "self.h" }));
}

TEST(WindowsFiles, LeftoverTemporariesOfAKilledRunAreCleared)
{
    RunScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("Core.h", "whole");
    // What runs killed while copying leave: cut-off copies, read-only as
    // their sources were, under this version's names and the last one's.
    for (const char *leftover : { "INCLUDE\\.lumenar-1a2b-3.tmp", "INCLUDE\\.lumenar-e612aedae94e99e8.tmp" }) {
        // Written first and locked after, as a read-only file could not be written. The lock also
        // checks that clearing copes with read-only leftovers.
        WriteFile(leftover, "cut o");
        SetFileAttributesA(leftover, FILE_ATTRIBUTE_READONLY);
    }
    // Names that only look alike are the user's.
    WriteFile("INCLUDE\\.lumenar-notes.tmp", "mine");
    WriteFile("INCLUDE\\.lumenar-1.tmp.txt", "mine too");
    DWORD error;
    // No call asks for the clearing: an ordinary move of another file into the same folder must
    // bring it about.
    ASSERT_EQ(Move("Core.h", "INCLUDE\\Core.h", &error), "") << error;
    EXPECT_EQ(ReadFile("INCLUDE\\Core.h"), "whole");
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ ".lumenar-1.tmp.txt", ".lumenar-notes.tmp", "Core.h" }));
}

TEST(WindowsFiles, DeleteRemovesOnlyTheSourceJustCopied)
{
    RunScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("a.h", "header a");
    WriteFile("b.h", "header b");
    PENDING_COPY copy;
    ASSERT_TRUE(WriteCopy("a.h", "INCLUDE\\a.h", &copy));
    // While held, the source can be read but not written, renamed or
    // deleted by anyone else.
    HANDLE reader = CreateFileA("a.h", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    // This handle shares everything, so a failure to open can only come from what the held source
    // denies.
    HANDLE writer = CreateFileA("a.h", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    // Replacing a.h would delete the file being copied, and the later delete would then hit b.h's
    // bytes, never copied.
    EXPECT_FALSE(MoveFileExA("b.h", "a.h", MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(FlushCopies(&copy, 1));
    ASSERT_TRUE(NameCopy(&copy, 1, 0));
    ASSERT_TRUE(DeleteCopiedSource(&copy)) << GetLastError();
    EXPECT_EQ(Entries("."), (std::vector<std::string>{ "INCLUDE", "b.h" }));
    EXPECT_EQ(ReadFile("INCLUDE\\a.h"), "header a");
}

// Each job's folder is held from the job's start (CopyBatchLimit) until
// the next job's or the run's end, and the kit folder for the whole run:
// nobody can rename or delete them meanwhile, while the move's own
// operations in them go on.
TEST(WindowsFiles, EachJobsFolderIsHeldUntilTheNextJobOrTheRunsEnd)
{
    {
        RunScope scope;
        fs::create_directory("INCLUDE");
        fs::create_directory("LIB");
        WriteFile("a.h", "header a");
        WriteFile("b.lib", "library b");
        const std::string include = (scope.kit / "INCLUDE").string(), lib = (scope.kit / "LIB").string();
        EXPECT_EQ(CopyBatchLimit(include.c_str()), (DWORD)COPY_BATCH_FILES);
        EXPECT_FALSE(MoveFileExA("INCLUDE", "MOVED", 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(RemoveDirectoryA("INCLUDE"));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        // The move, its flushes and the clearing of leftovers share the
        // folder with the hold.
        DWORD error;
        ASSERT_EQ(Move("a.h", include + "\\a.h", &error), "") << error;
        EXPECT_TRUE(OrderFolder(include.c_str())) << GetLastError();
        EXPECT_EQ(ReadFile("INCLUDE\\a.h"), "header a");
        // The next job's folder is held instead.
        EXPECT_EQ(CopyBatchLimit(lib.c_str()), (DWORD)COPY_BATCH_FILES);
        EXPECT_TRUE(MoveFileExA("INCLUDE", "MOVED", 0)) << GetLastError();
        EXPECT_FALSE(MoveFileExA("LIB", "MOVED-LIB", 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        ASSERT_EQ(Move("b.lib", lib + "\\b.lib", &error), "") << error;
        EXPECT_TRUE(FlushFolder(".")) << GetLastError();
        // The kit folder itself, under another name, is held as well.
        EXPECT_FALSE(MoveFileExA(scope.kit.string().c_str(), (scope.kit.string() + "-moved").c_str(), 0));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
        // The run's end lets go.
        EndRun();
        EXPECT_TRUE(MoveFileExA("LIB", "MOVED-LIB", 0)) << GetLastError();
        EXPECT_EQ(ReadFile("MOVED-LIB\\b.lib"), "library b");
    }
}

// The record's files are regular files or nothing: a folder or a device
// at the name is refused as not a file by each of its readers.
TEST(WindowsFiles, TheRecordsReadersRefuseAFolderOrADevice)
{
    RunScope scope;
    fs::create_directory("folder");
    WriteFile("file.h", "bytes");
    std::vector<std::string> refused = { "folder" };
    // Under Wine the Linux devices show through its drive of the root.
    HANDLE device = CreateFileA("Z:\\dev\\null", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (device != INVALID_HANDLE_VALUE) {
        CloseHandle(device);
        refused.push_back("Z:\\dev\\null");
    }
    for (const std::string &name : refused) {
        SCOPED_TRACE(name);
        char bytes[16];
        DWORD length = 0, relation = 99;
        unsigned long long size = 0;
        EXPECT_FALSE(ReadWholeFile(name.c_str(), bytes, sizeof bytes, &length));
        EXPECT_EQ(GetLastError(), LUMENAR_ERROR_NOT_A_FILE);
        EXPECT_FALSE(GetRegularFileSize(name.c_str(), &size));
        EXPECT_EQ(GetLastError(), LUMENAR_ERROR_NOT_A_FILE);
        EXPECT_FALSE(CompareFiles(name.c_str(), "file.h", &relation));
        EXPECT_EQ(GetLastError(), LUMENAR_ERROR_NOT_A_FILE);
        EXPECT_FALSE(CompareFiles("file.h", name.c_str(), &relation));
        EXPECT_EQ(GetLastError(), LUMENAR_ERROR_NOT_A_FILE);
    }
    if (refused.size() == 1)
        CANNOT_RUN("no device shows through Wine's drive of the root");
}

// Runs Linux's program (ln, rm) on commandLine; Wine starts an ELF file as
// itself, but gives no handle to wait on for it, so the caller waits for
// what the program does. False where there is no such program.
static bool StartLinux(const char *program, std::string commandLine)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (GetFileAttributesA(program) == INVALID_FILE_ATTRIBUTES ||
        !CreateProcessA(program, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// Wine's Linux path of a file or folder, or "" where there is none (not
// under Wine).
static std::string UnixNameOf(const fs::path &path)
{
    typedef char *(CDECL * UnixNameFunction)(LPCWSTR);
    UnixNameFunction unixName = (UnixNameFunction)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                          "wine_get_unix_file_name");
    char *bytes = unixName ? unixName(fs::absolute(path).wstring().c_str()) : NULL;
    if (bytes == NULL)
        return "";
    std::string name = bytes;
    HeapFree(GetProcessHeap(), 0, bytes);
    return name;
}

// Linux links in the current directory, whose Linux path is folder, made
// by ln and waited for until they show (as the files they lead to), and
// removed by rm at the end: Wine's own delete of a Linux link would remove
// the file it leads to instead.
struct LinuxLinks {
    std::string folder;
    std::vector<std::string> names;
    bool Make(const char *target, const char *name)
    {
        if (!StartLinux("Z:\\bin\\ln", std::string("ln -s ") + target + " \"" + folder + "/" + name + "\""))
            return false;
        names.push_back(name);
        while (GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES)
            Sleep(10);
        return true;
    }
    ~LinuxLinks()
    {
        for (const std::string &name : names)
            if (StartLinux("Z:\\bin\\rm", "rm -f \"" + folder + "/" + name + "\""))
                while (GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES)
                    Sleep(10);
    }
};

// RemoveFile removes a name, never the file a link there leads to. Under
// Wine 8 a Linux link shows as the file it leads to, and Wine's delete
// would remove that file: such a name is refused as a link, and nothing
// is removed.
TEST(WindowsFiles, RemoveFileNeverRemovesTheFileALinkLeadsTo)
{
    RunScope scope;
    fs::create_directory("other");
    WriteFile("real.h", "real");
    WriteFile("other\\x.h", "elsewhere");
    WriteFile("plain.h", "plain");
    LinuxLinks links;
    links.folder = UnixNameOf(scope.kit);
    if (links.folder.empty())
        CANNOT_RUN("not under Wine, so no Linux link can be made");
    ASSERT_TRUE(links.Make("real.h", "link.h")) << "Linux's ln cannot be run";
    ASSERT_TRUE(links.Make("other/x.h", "x.h"));
    ASSERT_EQ(ReadFile("link.h"), "real");
    for (const char *link : { "link.h", "x.h" }) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(RemoveFile(link));
        EXPECT_EQ(GetLastError(), LUMENAR_ERROR_LINK);
    }
    EXPECT_EQ(ReadFile("real.h"), "real");
    EXPECT_EQ(ReadFile("other\\x.h"), "elsewhere");
    EXPECT_TRUE(RemoveFile("plain.h")) << GetLastError();
    EXPECT_EQ(GetFileAttributesA("plain.h"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(RemoveFile("plain.h"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// The record is made anew, its older file removed first: never the file
// a Linux link at its name leads to, which Wine would remove instead (or,
// with the read-only attribute cleared, change).
TEST(WindowsFiles, WriteWholeFileNeverRemovesTheFileALinkLeadsTo)
{
    RunScope scope;
    TemporaryFolder outside;
    LinuxLinks links;
    links.folder = UnixNameOf(scope.kit);
    std::string outsideName = UnixNameOf(outside.path);
    if (links.folder.empty() || outsideName.empty())
        CANNOT_RUN("not under Wine, so no Linux link can be made");
    WriteFile(outside.path / "notes.txt", "the user's");
    ASSERT_TRUE(links.Make((outsideName + "/notes.txt").c_str(), ".lumenar-deletes")) << "Linux's ln cannot be run";
    EXPECT_FALSE(WriteWholeFile(".lumenar-deletes", "record", 6));
    EXPECT_EQ(GetLastError(), LUMENAR_ERROR_LINK);
    EXPECT_EQ(ReadFile(outside.path / "notes.txt"), "the user's");
    EXPECT_EQ(ReadFile(".lumenar-deletes"), "the user's");
    // An older plain file is replaced.
    WriteFile("older", "older record");
    EXPECT_TRUE(WriteWholeFile("older", "record", 6)) << GetLastError();
    EXPECT_EQ(ReadFile("older"), "record");
}

// A kit header that is a link to a file outside the kit folder is copied
// as that file, and only the link itself may go. Under Wine 8 a Linux link
// shows as the file it leads to, and a delete through its handle would
// remove that file: the link stays in the kit and is reported, and the
// file it leads to stays as it was. One link leads to a file of another
// name, one to a file of its own name in another folder.
TEST(WindowsFiles, AMoveNeverDeletesTheFileAKitLinkLeadsTo)
{
    KitScope scope;
    TemporaryFolder outside;
    LinuxLinks links;
    links.folder = UnixNameOf(scope.kit);
    std::string outsideName = UnixNameOf(outside.path);
    if (links.folder.empty() || outsideName.empty())
        CANNOT_RUN("not under Wine, so no Linux link can be made");
    struct KitLink {
        const char *name;
        const char *leadsTo;
        const char *bytes;
    };
    static const KitLink kitLinks[] = {
        { "other.h", "real.h", "a file of another name" },
        { "same.h", "same.h", "a file of the same name" },
    };
    for (const KitLink &link : kitLinks) {
        WriteFile(outside.path / link.leadsTo, link.bytes);
        ASSERT_TRUE(links.Make((outsideName + "/" + link.leadsTo).c_str(), link.name)) << "Linux's ln cannot be run";
        ASSERT_EQ(ReadFile(link.name), link.bytes);
    }
    WriteFile("plain.h", "plain");
    ResetRecordedBox();
    EXPECT_EQ(InstallMain(nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(ReadFile("INCLUDE\\plain.h"), "plain");
    EXPECT_FALSE(fs::exists("plain.h"));
    for (const KitLink &link : kitLinks) {
        SCOPED_TRACE(link.name);
        EXPECT_EQ(ReadFile(outside.path / link.leadsTo), link.bytes);
        EXPECT_EQ(ReadFile(fs::path("INCLUDE") / link.name), link.bytes);
        EXPECT_EQ(ReadFile(link.name), link.bytes);
        EXPECT_NE(recordedBox.text.find(std::string(link.name) +
                                        ": in both places, not removed from the kit folder: it is a symbolic link"),
                  std::string::npos)
            << recordedBox.text;
    }
}

// A run clears its killed runs' leftovers in INCLUDE and LIB by their
// names, so a kit may ship one there as a Linux link to a file outside the
// kit. Under Wine 8 the link shows as that file, and clearing it would
// make the file writable and delete it: the link is left as it is, the
// file it leads to stays whole and read-only, and the run goes on. The
// link is no temporary of this run, so the report names nothing.
TEST(WindowsFiles, ALeftoverNamedLinkNeverDeletesTheFileItLeadsTo)
{
    KitScope scope;
    TemporaryFolder outside;
    LinuxLinks links;
    links.folder = UnixNameOf(scope.kit);
    std::string outsideName = UnixNameOf(outside.path);
    if (links.folder.empty() || outsideName.empty())
        CANNOT_RUN("not under Wine, so no Linux link can be made");
    fs::create_directory("INCLUDE");
    const fs::path notes = outside.path / "notes.txt";
    WriteFile(notes, "the user's");
    ASSERT_TRUE(links.Make((outsideName + "/notes.txt").c_str(), "INCLUDE/.lumenar-1a2b-3.tmp"))
        << "Linux's ln cannot be run";
    ASSERT_EQ(ReadFile("INCLUDE\\.lumenar-1a2b-3.tmp"), "the user's");
    EXPECT_TRUE(SetFileAttributesW(notes.wstring().c_str(), FILE_ATTRIBUTE_READONLY)) << GetLastError();
    WriteFile("plain.h", "plain");
    ResetRecordedBox();
    EXPECT_EQ(InstallMain(nullptr, nullptr, nullptr, 0), 0) << recordedBox.text;
    EXPECT_EQ(recordedBox.text, "Lumenar successfully installed!");
    EXPECT_EQ(ReadFile("INCLUDE\\plain.h"), "plain");
    EXPECT_FALSE(fs::exists("plain.h"));
    EXPECT_EQ(ReadFile(notes), "the user's");
    DWORD attributes = GetFileAttributesW(notes.wstring().c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) << attributes;
    EXPECT_EQ(ReadFile("INCLUDE\\.lumenar-1a2b-3.tmp"), "the user's");
    EXPECT_EQ(Entries("INCLUDE"), (std::vector<std::string>{ ".lumenar-1a2b-3.tmp", "plain.h" }));
    // So that the outside folder can be removed.
    SetFileAttributesW(notes.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A read-only source (a kit from a CD) moves: its attribute is cleared
// only for the delete, once its copy is durable, and the copy keeps it.
TEST(WindowsFiles, ReadOnlySourceMovesAndItsCopyKeepsTheAttribute)
{
    RunScope scope;
    fs::create_directory("INCLUDE");
    WriteFile("locked.h", "read-only header");
    SetFileAttributesA("locked.h", FILE_ATTRIBUTE_READONLY);
    DWORD error;
    EXPECT_EQ(Move("locked.h", "INCLUDE\\locked.h", &error), "");
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(fs::exists("locked.h"));
    EXPECT_EQ(ReadFile("INCLUDE\\locked.h"), "read-only header");
    EXPECT_EQ(Attributes("INCLUDE\\locked.h") & FILE_ATTRIBUTE_READONLY, (DWORD)FILE_ATTRIBUTE_READONLY);
    SetFileAttributesA("INCLUDE\\locked.h", FILE_ATTRIBUTE_NORMAL);
}

// Wine's drive folds case for Windows programs, but the Linux folder below
// it holds names that differ only in case; the test makes them through
// Wine's Linux names ("\\?\unix\...").
static std::wstring LinuxPath(const fs::path &windowsPath)
{
    typedef char *(CDECL * UnixName)(LPCWSTR);
    // The cast goes by way of a plain function pointer, which keeps compilers from warning about
    // unlike function types.
    UnixName unixName = (UnixName)(void (*)(void))GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                   "wine_get_unix_file_name");
    // Only Wine exports this function; on Windows the empty path tells the caller that the test
    // cannot run.
    if (unixName == NULL)
        return L"";
    char *bytes = unixName(fs::absolute(windowsPath).wstring().c_str());
    std::wstring path = L"\\\\?\\unix";
    for (const char *c = bytes; *c; c++)
        path += *c == '/' ? L'\\' : (wchar_t)(unsigned char)*c;
    // Wine allocates the name on the process heap and leaves freeing it to the caller.
    HeapFree(GetProcessHeap(), 0, bytes);
    return path;
}

TEST(WindowsFiles, ACopyThisRunPublishedIsNeverReplacedByItsCaseTwin)
{
    RunScope scope;
    if (LinuxPath(".").empty())
        CANNOT_RUN("case twins need Wine's Linux names");
    fs::create_directory("INCLUDE");
    // An older file of the folding name is replaced; of the twins only the
    // first is moved, in one batch or in two.
    WriteFile("INCLUDE\\lumenar.h", "older");
    const char *twins[] = { "Lumenar.h", "LUMENAR.H", "LuMeNaR.h" };
    for (const char *twin : twins) {
        // Through the Linux name case is not folded, so CREATE_NEW succeeds for each twin. Each
        // file holds its own name as its bytes, which later tells whose copy was kept.
        HANDLE file = CreateFileW((LinuxPath(".") + L"\\" + fs::path(twin).wstring()).c_str(), GENERIC_WRITE, 0,
                                  NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << twin;
        DWORD put;
        WriteFile(file, twin, (DWORD)strlen(twin), &put, NULL);
        CloseHandle(file);
    }
    static PENDING_COPY batch[2];
    ASSERT_TRUE(WriteCopy(twins[0], "INCLUDE\\Lumenar.h", &batch[0]));
    // Both writes succeed, since temporaries do not clash; the clash comes only with the final
    // names.
    ASSERT_TRUE(WriteCopy(twins[1], "INCLUDE\\LUMENAR.H", &batch[1]));
    ASSERT_TRUE(FlushCopies(batch, 2));
    ASSERT_TRUE(NameCopy(batch, 2, 0)) << GetLastError();
    EXPECT_FALSE(NameCopy(batch, 2, 1));
    EXPECT_EQ(GetLastError(), (DWORD)LUMENAR_ERROR_COPIED_THIS_RUN);
    ASSERT_TRUE(DeleteCopiedSource(&batch[0]));
    DWORD error;
    // The first twin's batch is over and its source deleted, so the layer must remember published
    // names beyond one batch.
    EXPECT_EQ(Move(twins[2], "INCLUDE\\LuMeNaR.h", &error), "name");
    EXPECT_EQ(error, (DWORD)LUMENAR_ERROR_COPIED_THIS_RUN);
    EXPECT_EQ(ReadFile("INCLUDE\\lumenar.h"), "Lumenar.h");
    EXPECT_EQ(Temporaries("INCLUDE"), std::vector<std::string>{});
    std::vector<std::string> left = Entries(".");
    EXPECT_EQ(left, (std::vector<std::string>{ "INCLUDE", "LUMENAR.H", "LuMeNaR.h" }));
}

// A kit folder whose full path is exactly length characters, made below the
// current directory with the wide functions; empty when it cannot be made.
static std::wstring DeepFolder(size_t length)
{
    std::wstring path = fs::current_path().wstring();
    while (path.size() < length) {
        // One character is set aside for the backslash. From 40 characters to 250, room is 209,
        // then 108, then 7, giving names of 100, 100 and 7. With room 101, a name of 100 would
        // leave space for a backslash alone, so 99 is taken and then 1.
        size_t room = length - path.size() - 1;
        if (room == 0)
            return L"";
        // Names of up to 100 characters, none left shorter than 1.
        size_t name = room > 100 ? (room - 100 >= 2 ? 100 : room - 2) : room;
        path += L"\\" + std::wstring(name, L'd');
        // The "\\\\?\\" prefix lifts the usual limit of 260 characters on a path.
        if (!CreateDirectoryW((L"\\\\?\\" + path).c_str(), NULL))
            return L"";
    }
    return path;
}

TEST(WindowsFiles, KitsInDeepFoldersMoveUpToTheTargetLimit)
{
    // The kit folder's length, and a name that brings the target path to
    // the 511 characters the core allows.
    struct Depth {
        size_t kit;
        size_t targetLength;
    };
    // "\\INCLUDE\\x.h" adds 12 characters, so the first four targets are 232, 252, 262 and 270
    // long, on both sides of the 260 limit.
    static const Depth depths[] = { { 220, 0 }, { 240, 0 }, { 250, 0 }, { 258, 0 }, { 480, 511 } };
    for (const Depth &depth : depths) {
        SCOPED_TRACE(depth.kit);
        RunScope scope;
        std::wstring kit = DeepFolder(depth.kit);
        ASSERT_EQ(kit.size(), depth.kit);
        ASSERT_TRUE(SetCurrentDirectoryW((L"\\\\?\\" + kit).c_str()));
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + kit + L"\\INCLUDE").c_str(), NULL));
        std::string name = "x.h";
        std::string kitNarrow = fs::path(kit).string();
        // For 511: 511 - 480 - 9 - 2 leaves 20 letters, and with ".h" a name of 22.
        if (depth.targetLength)
            name = std::string(depth.targetLength - kitNarrow.size() - strlen("\\INCLUDE\\") - 2, 'n') + ".h";
        std::string target = kitNarrow + "\\INCLUDE\\" + name;
        if (depth.targetLength) {
            ASSERT_EQ(target.size(), depth.targetLength);
        }
        HANDLE file = CreateFileW((L"\\\\?\\" + kit + L"\\" + fs::path(name).wstring()).c_str(), GENERIC_WRITE, 0,
                                  NULL, CREATE_NEW, 0, NULL);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD put;
        ::WriteFile(file, "deep", 4, &put, NULL);
        CloseHandle(file);
        DWORD error;
        // The source is given relative to the deep current directory, the target by its full path.
        EXPECT_EQ(Move(name, target, &error), "") << error;
        EXPECT_EQ(GetFileAttributesW((L"\\\\?\\" + kit + L"\\" + fs::path(name).wstring()).c_str()),
                  INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(GetFileAttributesW((L"\\\\?\\" + fs::path(target).wstring()).c_str()), INVALID_FILE_ATTRIBUTES);
        // Windows does not remove a folder that is a process's current directory, so the test
        // steps out before the scope ends.
        SetCurrentDirectoryW((L"\\\\?\\" + fs::path(scope.kit).wstring()).c_str());
    }
}
