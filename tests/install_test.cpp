// The whole install sequence and the mover, in process, on real folders.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string.h>
#include <sys/stat.h>

#include "kit_folder.h"
#include "recording_box.h"

#include "../installer/failed_moves.h"
#include "../installer/install_main.h"
#include "../installer/install_paths.h"
#include "../installer/move_files.h"
#include "platform_api.h"
#include "test_code_page.h"

static const char success[] = "Lumenar successfully installed!";

static int RunInstaller()
{
    ResetRecordedBox();
    return InstallMain(nullptr, nullptr, nullptr, 0);
}

// The reason the report gives for an error.
static std::string Reason(DWORD error)
{
    char reason[FAILED_REASON_CAPACITY];
    DescribeError(error, reason, sizeof reason);
    return reason;
}

// A failure of the program's own rules, whose words are the same on every
// system, for the tests of the report's form.
static const DWORD changed = ERROR_FILE_INVALID;
static const char changedReason[] = ": it changed while it was being moved";

TEST(Install, SortsAKitAndLeavesTheRest)
{
    KitScope scope;
    const fs::path &kit = scope.kit;
    WriteFile(kit / "lumenar.h", "header one");
    WriteFile(kit / "CORE.H", "header two");
    WriteFile(kit / "lumenar.lib", std::string(300000, 'L'));
    WriteFile(kit / "Extra.Lib", "library two");
    WriteFile(kit / "readme.txt", "stays");
    WriteFile(kit / "notes.hpp", "stays too");
    WriteFile(kit / "x.lib.bak", "stays as well");
    fs::create_directory(kit / "folder.h");
    WriteFile(kit / "folder.h" / "inner.h", "inside a matching directory");
    fs::create_directory(kit / "INCLUDE");
    WriteFile(kit / "INCLUDE" / "lumenar.h", "an older header");
    WriteFile(kit / "INCLUDE" / "kept.h", "not in the kit");
    KitContents before = ReadKit(kit);

    EXPECT_EQ(RunInstaller(), 0);
    EXPECT_EQ(recordedBox.calls, 1);
    EXPECT_EQ(recordedBox.text, success);

    EXPECT_EQ(FileNames(kit), (std::vector<std::string>{"notes.hpp", "readme.txt", "x.lib.bak"}));
    EXPECT_EQ(FileNames(kit / "INCLUDE"), (std::vector<std::string>{"CORE.H", "kept.h", "lumenar.h"}));
    EXPECT_EQ(FileNames(kit / "LIB"), (std::vector<std::string>{"Extra.Lib", "lumenar.lib"}));
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "lumenar.h"), "header one");
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "kept.h"), "not in the kit");
    EXPECT_EQ(FileNames(kit / "folder.h"), (std::vector<std::string>{"inner.h"}));
    EXPECT_EQ(LostFiles(kit, before), "");
}

TEST(Install, EmptyKitAndSecondRunAreSuccesses)
{
    KitScope scope;
    for (int run = 0; run < 2; run++) {
        EXPECT_EQ(RunInstaller(), 0);
        EXPECT_EQ(recordedBox.text, success);
        EXPECT_TRUE(fs::is_directory(scope.kit / "INCLUDE"));
        EXPECT_TRUE(fs::is_directory(scope.kit / "LIB"));
        EXPECT_TRUE(fs::is_empty(scope.kit / "INCLUDE"));
        EXPECT_TRUE(fs::is_empty(scope.kit / "LIB"));
    }
}

TEST(Install, ReportsWhatCouldNotBeMoved)
{
    KitScope scope;
    const fs::path &kit = scope.kit;
    // A plain file where the headers' folder should be: no header can move,
    // which is said once, for the folder, with what to do.
    WriteFile(kit / "INCLUDE", "in the way");
    WriteFile(kit / "only.h", "header");
    WriteFile(kit / "other.h", "other header");
    WriteFile(kit / "core.lib", "library");
    KitContents before = ReadKit(kit);

    EXPECT_EQ(RunInstaller(), 1);
    EXPECT_EQ(failedMoveCount, 0u);
    EXPECT_EQ(recordedBox.text, "Lumenar was not installed completely: INCLUDE is a file, not a folder, so the 2 "
                                "files for it stayed in the kit folder. Move that file away, then run the installer "
                                "again.");
    EXPECT_EQ(ReadFile(kit / "INCLUDE"), "in the way");
    EXPECT_EQ(ReadFile(kit / "only.h"), "header");
    EXPECT_EQ(ReadFile(kit / "other.h"), "other header");
    EXPECT_EQ(ReadFile(kit / "LIB" / "core.lib"), "library");
    EXPECT_EQ(LostFiles(kit, before), "");
}

TEST(FailureReport, CountsAllAndNamesTheFirstTen)
{
    struct ReportCase {
        int failures;
        const char *firstLine;
        int namesShown;
        const char *lastLine;
    };
    static const ReportCase cases[] = {
        { 1, "Lumenar was not installed completely: 1 file could not be moved.", 1, "f0.h: it changed while it was being moved" },
        { 2, "Lumenar was not installed completely: 2 files could not be moved.", 2, "f1.h: it changed while it was being moved" },
        { 10, "Lumenar was not installed completely: 10 files could not be moved.", 10, "f9.h: it changed while it was being moved" },
        { 11, "Lumenar was not installed completely: 11 files could not be moved.", 10, "and 1 more." },
        { 250, "Lumenar was not installed completely: 250 files could not be moved.", 10, "and 240 more." },
    };
    for (const ReportCase &c : cases) {
        ClearFailedMoves();
        for (int i = 0; i < c.failures; i++)
            RecordFailedMove(("f" + std::to_string(i) + ".h").c_str(), changed);
        std::string report = FormatFailureReport();
        std::string expected = c.firstLine;
        for (int i = 0; i < c.namesShown; i++)
            expected += "\nf" + std::to_string(i) + ".h" + changedReason;
        if (c.failures > c.namesShown)
            expected += std::string("\n") + c.lastLine;
        EXPECT_EQ(report, expected);
        EXPECT_EQ(report.substr(report.rfind('\n') + 1), c.lastLine);
    }

    // A folder that could not be searched to its end is said in the report.
    ClearFailedMoves();
    RecordUnreadableFolder();
    EXPECT_FALSE(AllMoved());
    EXPECT_EQ(std::string(FormatFailureReport()),
              "Lumenar was not installed completely: the kit folder could not be read to the end.");
    RecordFailedMove("one.h", changed);
    EXPECT_EQ(std::string(FormatFailureReport()),
              "Lumenar was not installed completely: 1 file could not be moved.\none.h: it changed while it was being moved\n"
              "Also, the kit folder could not be read to the end.");

    // A search that ran out of memory says so, not that the folder could
    // not be read.
    ClearFailedMoves();
    RecordUnreadableFolder(ERROR_NOT_ENOUGH_MEMORY);
    char noMemory[FAILED_REASON_CAPACITY];
    DescribeError(ERROR_NOT_ENOUGH_MEMORY, noMemory, sizeof noMemory);
    EXPECT_EQ(std::string(FormatFailureReport()),
              std::string("Lumenar was not installed completely: the memory ran out before the kit folder was read to the "
                          "end (") + noMemory + ").");

    // Deletes that could not be flushed are said too, alone or after the
    // rest.
    ClearFailedMoves();
    RecordUnflushedFolder();
    EXPECT_FALSE(AllMoved());
    EXPECT_EQ(std::string(FormatFailureReport()),
              "Lumenar was not installed completely: the kit folder's changes could not be written to the disk.");
    RecordUnreadableFolder();
    EXPECT_EQ(std::string(FormatFailureReport()),
              "Lumenar was not installed completely: the kit folder could not be read to the end.\n"
              "Also, the kit folder's changes could not be written to the disk.");
    RecordFailedMove("one.h", changed);
    EXPECT_EQ(std::string(FormatFailureReport()),
              "Lumenar was not installed completely: 1 file could not be moved.\none.h: it changed while it was being moved\n"
              "Also, the kit folder could not be read to the end.\n"
              "Also, the kit folder's changes could not be written to the disk.");

    // A kit folder moved away during the run is said once, first when no
    // file is named, and before the folder's other troubles.
    ClearFailedMoves();
    RecordMovedFolder();
    EXPECT_FALSE(AllMoved());
    const std::string moved = "the kit folder was moved away or deleted while it was installed; what was not moved "
                              "is still in it.";
    EXPECT_EQ(std::string(FormatFailureReport()), "Lumenar was not installed completely: " + moved);
    RecordUnreadableFolder();
    EXPECT_EQ(std::string(FormatFailureReport()), "Lumenar was not installed completely: " + moved +
                                                      "\nAlso, the kit folder could not be read to the end.");
    RecordFailedMove("one.h", changed);
    EXPECT_EQ(std::string(FormatFailureReport()),
              "Lumenar was not installed completely: 1 file could not be moved.\none.h: it changed while it was being moved\n"
              "Also, " + moved + "\nAlso, the kit folder could not be read to the end.");
    ClearFailedMoves();
    EXPECT_TRUE(AllMoved());
}

TEST(FailureReport, NamesCannotPassForLinesOrControls)
{
    struct NameCase {
        const char *name;
        const char *shown;       // the same on every code page
        const char *shownInUtf8; // where names are UTF-8, when it differs
    };
    static const NameCase cases[] = {
        { "plain.h", "plain.h", nullptr },
        { "forged\nand 7 more.\n.h", "forged\\nand 7 more.\\n.h", nullptr },
        { "\x1b[2K\rLumenar successfully installed!\x1b[8m.h", "\\x1b[2K\\rLumenar successfully installed!\\x1b[8m.h", nullptr },
        { "tab\tdel\x7f.h", "tab\\tdel\\x7f.h", nullptr },
        { "back\\slash\\n.h", "back\\\\slash\\\\n.h", nullptr },
        { "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80.h", "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80.h", nullptr },
        { "c1\xc2\x9b" "2J.h", "c1\xc2\x9b" "2J.h", "c1\\xc2\\x9b" "2J.h" },
        { "bad\xff\xc3(\xc0\xaf\xed\xa0\x80\xe2\x82.h", "bad\xff\xc3(\xc0\xaf\xed\xa0\x80\xe2\x82.h",
          "bad\\xff\\xc3(\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82.h" },
        // The controls of bidirectional text would reorder the line
        // ("readme<U+202E>cod.h: ..." reads "readme ... :h.doc"); their
        // neighbours in the code space are ordinary characters.
        { "readme\xe2\x80\xae" "cod.h", "readme\xe2\x80\xae" "cod.h", "readme\\xe2\\x80\\xae" "cod.h" },
        { "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad.h",
          "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad.h",
          "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad.h" },
        { "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9.h", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9.h",
          "\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9.h" },
        { "\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa.h", "\xd8\x9b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa.h",
          nullptr },
    };
    bool utf8 = GetACP() == CP_UTF8;
    for (const NameCase &c : cases) {
        ClearFailedMoves();
        RecordFailedMove(c.name, changed);
        std::string shown = utf8 && c.shownInUtf8 ? c.shownInUtf8 : c.shown;
        EXPECT_EQ(std::string(FormatFailureReport()),
                  "Lumenar was not installed completely: 1 file could not be moved.\n" + shown + changedReason);
    }

    // Ten names of the longest kind, with reasons of the longest kind,
    // still fit the report whole.
    ClearFailedMoves();
    std::string longest(FAILED_NAME_CAPACITY - 1, '\x01');
    for (int i = 0; i < 11; i++)
        RecordFailedMove(longest.c_str(), changed);
    for (int i = 0; i < 10; i++)
        memset(failedMoveReasons[i], 'r', FAILED_REASON_CAPACITY - 1);
    std::string shownLongest;
    for (size_t i = 0; i < longest.size(); i++)
        shownLongest += "\\x01";
    std::string expected = "Lumenar was not installed completely: 11 files could not be moved.";
    for (int i = 0; i < 10; i++)
        expected += "\n" + shownLongest + ": " + std::string(FAILED_REASON_CAPACITY - 1, 'r');
    EXPECT_EQ(std::string(FormatFailureReport()), expected + "\nand 1 more.");
    ClearFailedMoves();
}

// Each name's reason: the program's own words for its own rules, else the
// system's message for the code, on one line with no closing period; a code
// the system does not know is shown by its number.
TEST(FailureReport, ReasonsAreOwnWordsOrTheSystemsMessage)
{
    // Every code of the program's own has words of its own, none another's.
    static const DWORD ownCodes[] = { LUMENAR_ERROR_COPIED_THIS_RUN, LUMENAR_ERROR_TARGET_IS_SOURCE,
                                      LUMENAR_ERROR_NOT_A_FILE, LUMENAR_ERROR_LINK_TO_NOTHING,
                                      LUMENAR_ERROR_DEVICE_NAME };
    std::set<std::string> ownWords;
    for (DWORD code : ownCodes) {
        SCOPED_TRACE(code);
        std::string reason = Reason(code);
        EXPECT_NE(reason.find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(reason.find("error "), std::string::npos);
        EXPECT_TRUE(ownWords.insert(reason).second) << reason << " is another code's too";
    }
    // Two pinned: one of the program's codes, and a system code whose
    // message would not say what happened.
    EXPECT_EQ(Reason(LUMENAR_ERROR_NOT_A_FILE), "it is not a regular file");
    EXPECT_EQ(Reason(ERROR_FILE_INVALID), "it changed while it was being moved");
    // A code no one knows is shown by number; no code at all is said so.
    EXPECT_EQ(Reason(0x2000ABCDu), "error 536914893");
    EXPECT_EQ(Reason(0), "the system gave no reason");

    // A system code gets the system's message, on one line, no period.
    for (DWORD error : { (DWORD)ERROR_DISK_FULL, (DWORD)ERROR_ACCESS_DENIED, (DWORD)ERROR_FILE_NOT_FOUND }) {
        SCOPED_TRACE(error);
        std::string reason = Reason(error);
        char message[512];
        SetLastError(error);
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      message, sizeof message, nullptr);
        ASSERT_GT(length, 0u);
        std::string system(message, length);
        while (!system.empty() && strchr("\r\n .", system.back()))
            system.pop_back();
        ASSERT_FALSE(system.empty());
        EXPECT_EQ(reason.substr(0, system.size() > 20 ? 20 : system.size()), system.substr(0, 20));
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos);
        EXPECT_NE(reason.back(), '.');
        EXPECT_LT(reason.size(), (size_t)FAILED_REASON_CAPACITY);
    }

    // A reason longer than its room is cut to fit.
    char cut[8];
    DescribeError(LUMENAR_ERROR_TARGET_IS_SOURCE, cut, sizeof cut);
    EXPECT_EQ(std::string(cut), "its tar");
}

// The step that failed says which side: the kit's file could not be read,
// its copy could not be made in the target folder, or it was copied but
// not removed and is in both places. A reason of the program's own stands
// alone, except that a file in both places is always said so.
TEST(FailureReport, ReasonsSayWhichSideFailed)
{
    const std::string denied = Reason(ERROR_ACCESS_DENIED);
    struct StepCase {
        MoveStep step;
        DWORD error;
        std::string line;
    };
    const StepCase cases[] = {
        { STEP_READING, ERROR_ACCESS_DENIED, "a.h: it could not be read from the kit folder: " + denied },
        { STEP_WRITING, ERROR_ACCESS_DENIED, "a.h: its copy could not be made in INCLUDE: " + denied },
        { STEP_REMOVING, ERROR_ACCESS_DENIED,
          "a.h: in both places, not removed from the kit folder: " + denied },
        { STEP_REMOVING, ERROR_FILE_INVALID,
          "a.h: in both places, not removed from the kit folder: it changed while it was being moved" },
        { STEP_READING, LUMENAR_ERROR_NOT_A_FILE, "a.h: it is not a regular file" },
        { STEP_WRITING, LUMENAR_ERROR_COPIED_THIS_RUN,
          "a.h: another kit file copied in this run has that name in INCLUDE, which cannot hold both: rename one of "
          "them" },
        { STEP_WRITING, LUMENAR_ERROR_READ_ONLY,
          "a.h: the file of that name in INCLUDE is read-only, so it was kept: clear its read-only attribute, then "
          "run again" },
        { STEP_READING, LUMENAR_ERROR_HELD_OPEN,
          "a.h: another program has it open, so it could not be removed from the kit folder: close that program, "
          "run again" },
        { STEP_CHECKING, ERROR_ACCESS_DENIED, "a.h: " + denied },
    };
    for (const StepCase &c : cases) {
        ClearFailedMoves();
        SetFailedMoveFolder("INCLUDE");
        RecordFailedMove("a.h", c.error, c.step);
        EXPECT_EQ(std::string(FormatFailureReport()),
                  "Lumenar was not installed completely: 1 file could not be moved.\n" + c.line);
    }
    ClearFailedMoves();
}

// On a double-byte system a character's second byte can be a backslash's
// or a bar's byte (Shift JIS "\x83\x5c" is one letter): the character is
// shown whole, and only a real backslash is doubled.
TEST(FailureReport, DoubleByteCharactersAreShownWhole)
{
    CodePageScope codePage(TEST_CODE_PAGE_JAPANESE);
    struct NameCase {
        const char *name;
        const char *shown;
    };
    static const NameCase cases[] = {
        { "\x83\x5c.h", "\x83\x5c.h" },
        { "\x95\x5c\x8e\xa6\\x.h", "\x95\x5c\x8e\xa6\\\\x.h" },
        // A byte below 0x40 completes no character: the lead byte stands
        // alone and the control behind it is escaped.
        { "\x83\n.h", "\x83\\n.h" },
    };
    for (const NameCase &c : cases) {
        ClearFailedMoves();
        RecordFailedMove(c.name, changed);
        EXPECT_EQ(std::string(FormatFailureReport()),
                  "Lumenar was not installed completely: 1 file could not be moved.\n" + std::string(c.shown) + changedReason);
    }
    ClearFailedMoves();
}

// Nested folders of 100 characters each, inside the kit scope's folder,
// until the path is at least the given length.
static fs::path DeepFolder(const fs::path &base, size_t length)
{
    fs::path folder = base;
    while (folder.string().size() < length) {
        // Each level adds a separator and the part; the last level takes
        // exactly what is missing.
        size_t missing = length - folder.string().size();
        size_t part = missing >= 103 ? 100 : missing - 1;
        folder /= std::string(part, 'd');
        fs::create_directory(folder);
    }
    return folder;
}

// A Windows process's current directory stays below MAX_PATH characters,
// and its narrow file functions refuse longer paths, so the limits of the
// next two tests are reached on Linux only.
#ifdef _WIN32
#define LINUX_ONLY(test) DISABLED_##test
#else
#define LINUX_ONLY(test) test
#endif

TEST(Install, LINUX_ONLY(TargetPathThatDoesNotFitIsRefused))
{
    KitScope scope;
    // A kit folder of 480 characters: its headers' target paths are 489
    // characters and the name. 511 fit the 512 of the target path with its
    // terminator; 512 do not.
    fs::path kit = DeepFolder(scope.kit, 480);
    fs::current_path(kit);
    struct LengthCase {
        size_t targetLength;
        bool moves;
    };
    static const LengthCase cases[] = { { 495, true }, { 511, true }, { 512, false }, { 531, false } };
    // The search hands files back in the order of their inode numbers,
    // which other processes' files freed and taken meanwhile can change
    // from the order they were made in.
    std::map<unsigned long long, std::string> refusedByInode;
    for (const LengthCase &c : cases) {
        std::string name = std::string(c.targetLength - 489 - 2, 'n') + ".h";
        ASSERT_EQ((kit / "INCLUDE" / name).string().size(), c.targetLength);
        WriteFile(kit / name, name);
        struct stat status;
        ASSERT_EQ(stat((kit / name).string().c_str(), &status), 0);
        if (!c.moves)
            refusedByInode[(unsigned long long)status.st_ino] = name;
    }
    std::string refused;
    for (const auto &[inode, name] : refusedByInode)
        refused += "\n" + name + ": its path would be too long";
    KitContents before = ReadKit(kit);

    EXPECT_EQ(RunInstaller(), 1);
    EXPECT_EQ(recordedBox.text, "Lumenar was not installed completely: 2 files could not be moved." + refused);
    for (const LengthCase &c : cases) {
        std::string name = std::string(c.targetLength - 489 - 2, 'n') + ".h";
        EXPECT_EQ(ReadFile(kit / (c.moves ? "INCLUDE" : ".") / name), name) << c.targetLength;
        EXPECT_EQ(fs::exists(kit / name), !c.moves) << c.targetLength;
    }
    EXPECT_EQ(LostFiles(kit, before), "");
}

TEST(Install, LINUX_ONLY(CurrentDirectoryTooLongIsRefused))
{
    struct LengthCase {
        size_t length;
        int status;
    };
    // 498 characters fit a buffer of 499 with the terminator; 499 do not.
    static const LengthCase cases[] = { { 498, 0 }, { 499, 1 }, { 700, 1 } };
    for (const LengthCase &c : cases) {
        KitScope scope;
        fs::path kit = DeepFolder(scope.kit, c.length);
        ASSERT_EQ(kit.string().size(), c.length);
        fs::current_path(kit);
        WriteFile(kit / "a.h", "header");

        EXPECT_EQ(RunInstaller(), c.status) << c.length;
        if (c.status == 0) {
            EXPECT_EQ(recordedBox.text, success);
            EXPECT_EQ(ReadFile(kit / "INCLUDE" / "a.h"), "header");
        } else {
            EXPECT_EQ(recordedBox.text, "Lumenar could not be installed: the current directory cannot be used.");
            EXPECT_EQ(FileNames(kit), std::vector<std::string>{"a.h"});
            EXPECT_FALSE(fs::exists(kit / "INCLUDE"));
            EXPECT_FALSE(fs::exists(kit / "LIB"));
        }
    }
}

TEST(Mover, SearchesOnlyTheWorkingDirectoryAndSetsItBack)
{
    // The mover tests the target folder by entering it, and must come back
    // to the working directory before it searches, whether it entered the
    // folder (INCLUDE already there) or made it; here the call starts from
    // a subfolder, which must not be searched either.
    struct StartCase {
        bool includeThere;
        const char *startIn;
    };
    static const StartCase cases[] = { { true, "." }, { true, "sub" }, { false, "sub" } };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(std::string(c.includeThere ? "INCLUDE there" : "no INCLUDE") + ", starting in " + c.startIn);
        KitScope scope;
        const fs::path &kit = scope.kit;
        fs::create_directory(kit / "sub");
        WriteFile(kit / "sub" / "deep.h", "deep");
        WriteFile(kit / "top.h", "top");
        if (c.includeThere) {
            fs::create_directory(kit / "INCLUDE");
            WriteFile(kit / "INCLUDE" / "inside.h", "installed before");
        }
        strcpy(workingDirectory, kit.string().c_str());
        ClearFailedMoves();
        fs::current_path(kit / c.startIn);

        MoveMatchingFiles("*.h", "INCLUDE");

        EXPECT_EQ(fs::current_path(), kit);
        EXPECT_EQ(std::string(targetPath), (kit / "INCLUDE" / "top.h").string());
        EXPECT_EQ(targetNameSlot - targetPath, (ptrdiff_t)(kit / "INCLUDE").string().size() + 1);
        EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
        std::vector<std::string> installed{ "top.h" };
        if (c.includeThere)
            installed.insert(installed.begin(), "inside.h");
        EXPECT_EQ(FileNames(kit / "INCLUDE"), installed);
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / "top.h"), "top");
        EXPECT_EQ(FileNames(kit / "sub"), std::vector<std::string>{ "deep.h" });
        EXPECT_EQ(ReadFile(kit / "sub" / "deep.h"), "deep");
        if (c.includeThere) {
            EXPECT_EQ(ReadFile(kit / "INCLUDE" / "inside.h"), "installed before");
        }
        EXPECT_EQ(failedMoveCount, 0u);
    }
}
