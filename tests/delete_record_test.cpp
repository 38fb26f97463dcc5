// A run after an interrupted install: the installer keeps a record of each
// batch's deletes in the kit folder while they are under way, and the next
// run finishes that batch before it moves anything. The states are made
// with a real run stopped at one of its deletes (strace kills it as it
// makes that unlink), then changed as a power cut and the file-system
// checker leave a FAT stick: a source cut to 0 bytes or to its first
// clusters under its own name, while its copy is whole. Each runs on FAT32
// and exFAT images through their FUSE drivers, where a record is kept, and
// on an ext4 image with its journal, where every delete is whole after a
// cut and no record is kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <stdlib.h>
#include <unistd.h>

#include "disk_image.h"
#include "kit_checks.h"
#include "run_program.h"

static const char program[] = LUMENAR_PROGRAM;
static const char recordName[] = ".lumenar-deletes";
static const int killedStatus = 128 + 9;

static std::string Bytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)((i * 131 + seed * 7 + i / 4093) & 0xff);
    return bytes;
}

struct Place {
    const char *name;
    ImageKind kind;
    bool keepsRecord;
};

static const Place places[] = {
    { "FAT32", ImageKind::Fat32, true },
    { "exFAT", ImageKind::ExFat, true },
    { "ext4 with its journal", ImageKind::Ext4, false },
};

static bool HaveStrace()
{
    return system("command -v strace >/dev/null 2>&1") == 0;
}

// Runs body(root, place) with an empty folder in each place (those that
// keep a record, when recordsOnly), which holds a new kit folder for each
// run; a place that cannot be had here skips the test (fails it under CI).
#define IN_EACH_PLACE(body, recordsOnly)                                                    \
    for (const Place &place : places) {                                                     \
        if ((recordsOnly) && !place.keepsRecord)                                            \
            continue;                                                                       \
        SCOPED_TRACE(place.name);                                                           \
        RemovedFolder base;                                                                 \
        fs::path root = base.path / "root";                                                 \
        fs::create_directory(root);                                                         \
        MountedImage image;                                                                 \
        std::string why = MountImage(place.kind, 64, root, &image);                         \
        if (!why.empty())                                                                   \
            SKIP_OR_FAIL(std::string(place.name) + ": " + why);                             \
        body(root, place);                                                                  \
    }

// A new kit folder in root holding files. Each run has a kit of its own,
// so that no name is removed and made again on the same file system:
// fusefat garbles a file written again in place or under a name just
// freed, and the FUSE drivers may give a name made again another inode
// number between two looks.
static fs::path NewKit(const fs::path &root, const KitContents &files)
{
    static int kits;
    fs::path kit = root / ("kit" + std::to_string(++kits));
    fs::create_directory(kit);
    for (const auto &[name, bytes] : files)
        WriteFile(kit / name, bytes);
    return kit;
}

// Writes text over the start of a file, in place.
static void ChangeStart(const fs::path &path, const std::string &text)
{
    int file = open(path.c_str(), O_WRONLY);
    ASSERT_GE(file, 0) << path;
    EXPECT_EQ(pwrite(file, text.data(), text.size(), 0), (ssize_t)text.size()) << path;
    close(file);
}

// strace's arguments for a traced run of the program, the wrapper kept
// from the sanitizers' leak check, which cannot work in a traced process.
static ProgramOptions Traced()
{
    ProgramOptions options;
    options.environment = { "ASAN_OPTIONS=detect_leaks=0" };
    return options;
}

// A new kit of files, run until the program deletes the named one: strace
// kills it as it makes that unlink, before the call is made. The kit's
// files are deleted in the order the folder lists them, which may differ
// from one folder to the next, so the call is picked by its file's name.
static ProgramRun RunKilledAtDeleteOf(const fs::path &root, const KitContents &files, const std::string &name,
                                      fs::path *kitFolder)
{
    fs::path kit = NewKit(root, files);
    *kitFolder = kit;
    return RunProgram("strace",
                      kit,
                      { "-f", "-qq", "-o", "/dev/null", "-P", name, "-e", "trace=unlink,unlinkat", "-e",
                        "inject=unlink,unlinkat:signal=SIGKILL:when=1", program },
                      Traced());
}

static const KitContents headers = {
    { "a.h", Bytes(20000, 1) },
    { "b.h", Bytes(20000, 2) },
    { "c.h", Bytes(20000, 3) },
};

TEST(DeleteRecord, RunAfterACutNeverMovesWhatTheCutLeftOverItsWholeCopy)
{
    if (!HaveStrace())
        CANNOT_RUN("strace is missing");
    // What a power cut during b.h's delete and the checker can leave of it
    // on FAT, and what the next run then says.
    struct Case {
        const char *name;
        long long cutTo;     // its size after the cut, or -1
        bool changed;        // written to since: it stays, reported
        const char *reason;  // what the next run says of it, or null
    };
    static const Case cases[] = {
        { "cut to 0 bytes", 0, false, "an interrupted install left it cut short; INCLUDE holds it whole" },
        { "cut to its first clusters", 8192, false, "an interrupted install left it cut short; INCLUDE holds it whole" },
        { "written to since", -1, true, "an interrupted install left it unlike its copy in INCLUDE, which is kept" },
        { "as the batch left it", -1, false, nullptr },
    };
    auto body = [](const fs::path &root, const Place &) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            fs::path kit;
            ProgramRun killed = RunKilledAtDeleteOf(root, headers, "b.h", &kit);
            ASSERT_EQ(killed.status, killedStatus) << killed.output;
            // b.h's copy is whole and named, b.h not yet deleted, and the
            // record of what its batch was deleting is on the disk.
            EXPECT_TRUE(SameBytes(kit / "b.h", headers.at("b.h")));
            EXPECT_TRUE(SameBytes(kit / "INCLUDE" / "b.h", headers.at("b.h")));
            EXPECT_TRUE(fs::is_regular_file(kit / recordName));
            if (c.cutTo >= 0)
                fs::resize_file(kit / "b.h", (uintmax_t)c.cutTo);
            std::string changed = "changed" + headers.at("b.h").substr(7);
            if (c.changed)
                ChangeStart(kit / "b.h", "changed");
            WriteFile(kit / "later.h", "a header not in the record");

            ProgramRun run = RunProgram(program, kit);
            // Every copy stays whole: what the cut left of b.h is never
            // moved over its copy. A remnant that holds only the start of
            // its copy is removed, a b.h written to since stays in the kit, the
            // other sources are deleted or moved, and a header outside the
            // record is moved as always.
            for (const auto &[name, bytes] : headers)
                EXPECT_TRUE(SameBytes(kit / "INCLUDE" / name, bytes)) << name;
            EXPECT_TRUE(SameBytes(kit / "INCLUDE" / "later.h", "a header not in the record"));
            if (c.changed) {
                EXPECT_EQ(FileNames(kit), std::vector<std::string>{ "b.h" });
                EXPECT_TRUE(SameBytes(kit / "b.h", changed));
            } else {
                EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
            }
            // A remnant removed is told beside the success: nothing of it
            // was lost.
            std::string said = c.reason ? "\nb.h: " + std::string(c.reason) : "";
            if (c.changed) {
                EXPECT_EQ(run.status, 1) << run.output;
                EXPECT_NE(run.output.find("1 file could not be moved." + said), std::string::npos) << run.output;
            } else {
                EXPECT_EQ(run.status, 0) << run.output;
                EXPECT_EQ(run.output.rfind("lumenar-install: Lumenar successfully installed!" + said, 0), 0u)
                    << run.output;
            }
        }
    };
    IN_EACH_PLACE(body, true);
}

TEST(DeleteRecord, KillBetweenDeletesThenRunAgainConverges)
{
    if (!HaveStrace())
        CANNOT_RUN("strace is missing");
    KitContents files = headers;
    files["big.lib"] = Bytes(3 << 20, 5);
    files["small.lib"] = "";
    auto body = [&files](const fs::path &root, const Place &place) {
        // Killed at the delete of each file in turn: the first, one between
        // two others, or the last of its batch, in whichever order the
        // folder lists them. Where every delete is whole, no record is
        // written at all.
        for (const auto &[at, bytes] : files) {
            SCOPED_TRACE("killed at the delete of " + at);
            fs::path kit;
            ProgramRun killed = RunKilledAtDeleteOf(root, files, at, &kit);
            ASSERT_EQ(killed.status, killedStatus) << killed.output;
            EXPECT_EQ(fs::is_regular_file(kit / recordName), place.keepsRecord);
            ProgramRun run = RunProgram(program, kit);
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, "lumenar-install: Lumenar successfully installed!\n");
            EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
            for (const auto &[name, bytes] : files) {
                bool header = name.back() == 'h';
                EXPECT_TRUE(SameBytes(kit / (header ? "INCLUDE" : "LIB") / name, bytes)) << name;
            }
        }
    };
    IN_EACH_PLACE(body, false);
}

TEST(DeleteRecord, TornRecordIsIgnoredAndItsSourcesMoveAsAlways)
{
    if (!HaveStrace())
        CANNOT_RUN("strace is missing");
    auto body = [](const fs::path &root, const Place &) {
        // Cut off while the record was written: its batch deleted nothing,
        // and its sources are moved as always. The record is cut short,
        // emptied, or loses its last line's end.
        for (int tear = 0; tear < 3; tear++) {
            SCOPED_TRACE("tear " + std::to_string(tear));
            fs::path kit;
            ProgramRun killed = RunKilledAtDeleteOf(root, headers, "a.h", &kit);
            ASSERT_EQ(killed.status, killedStatus) << killed.output;
            std::string record = ReadFile(kit / recordName);
            ASSERT_GT(record.size(), 20u);
            size_t kept[] = { record.size() / 2, 0, record.size() - 1 };
            fs::resize_file(kit / recordName, kept[tear]);
            ProgramRun run = RunProgram(program, kit);
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
            for (const auto &[name, bytes] : headers)
                EXPECT_TRUE(SameBytes(kit / "INCLUDE" / name, bytes)) << name;
        }
    };
    IN_EACH_PLACE(body, true);
}

// A record whose checksum is off by one digit is torn, whatever it says:
// its batch deleted nothing. Here it names a kit file that holds the start
// of the older file under its name in INCLUDE, with that file's size, as a
// cut's remnant would be. Taken as whole, the kit file would be removed as
// the remnant; taken as torn, it is installed over the older file as any
// kit file. The same record with its checksum right shows the difference.
TEST(DeleteRecord, RecordWithAWrongChecksumIsTornAndNotActedOn)
{
    const std::string older = Bytes(5000, 9);
    const std::string kitFile = older.substr(0, 100);
    // A record in either form this program has written: the present one,
    // and the first, whose entries also gave the source's size and both
    // files' times.
    struct Case {
        const char *name;
        const char *record;
        bool checksumOff;
    };
    static const Case cases[] = {
        { "its checksum right", "lumenar deletes 2\nfolder 7 INCLUDE\n5000 3 b.h\n", false },
        { "its checksum off by one digit", "lumenar deletes 2\nfolder 7 INCLUDE\n5000 3 b.h\n", true },
        { "the first form, its checksum right", "lumenar deletes 1\nfolder 7 INCLUDE\n100 0 5000 0 3 b.h\n", false },
        { "the first form, its checksum off", "lumenar deletes 1\nfolder 7 INCLUDE\n100 0 5000 0 3 b.h\n", true },
    };
    auto body = [&](const fs::path &root, const Place &) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            fs::path kit = NewKit(root, { { "b.h", kitFile } });
            fs::create_directory(kit / "INCLUDE");
            WriteFile(kit / "INCLUDE" / "b.h", older);
            std::string record = c.record;
            std::string sum = Fnv1aHex(record);
            if (c.checksumOff)
                sum.back() = sum.back() == '0' ? '1' : '0';
            WriteFile(kit / recordName, record + "end 1 " + sum + "\n");
            ProgramRun run = RunProgram(program, kit);
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
            EXPECT_TRUE(SameBytes(kit / "INCLUDE" / "b.h", c.checksumOff ? kitFile : older));
            EXPECT_EQ(run.output.find("the remnant was removed") != std::string::npos, !c.checksumOff) << run.output;
        }
    };
    IN_EACH_PLACE(body, true);
}

TEST(DeleteRecord, RecordThatCannotBeWrittenKeepsEverySource)
{
    KitContents files;
    for (int i = 0; i < 40; i++)
        files["header" + std::to_string(i) + ".h"] = Bytes(20 + i, i);
    struct Case {
        const char *name;
        bool folderInItsPlace;  // a folder holds the record's name
        rlim_t fileSizeLimit;   // a write fails past it, as on a full disk: the record's, not the copies'
        const char *reason;     // why the deletes could not be recorded
    };
    const Case cases[] = {
        { "a folder in its place", true, RLIM_INFINITY, "it is not a regular file" },
        { "its write fails", false, 64, "File too large" },
    };
    auto body = [&](const fs::path &root, const Place &place) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            fs::path kit = NewKit(root, files);
            if (c.folderInItsPlace)
                fs::create_directory(kit / recordName);
            ProgramOptions options;
            options.fileSizeLimit = c.fileSizeLimit;
            ProgramRun run = RunProgram(program, kit, {}, options);
            EXPECT_EQ(fs::is_directory(kit / recordName), c.folderInItsPlace);
            EXPECT_FALSE(fs::is_regular_file(kit / recordName));
            // Where no record is kept, nothing stands in the way.
            if (!place.keepsRecord) {
                EXPECT_EQ(run.status, 0) << run.output;
                EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
                continue;
            }
            // Said once for all the sources it keeps, which stay whole.
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(run.output, "lumenar-install: Lumenar was not installed completely: the deletes of 40 files "
                                  "could not be recorded in the kit folder's .lumenar-deletes (" +
                                      std::string(c.reason) +
                                      "); they are in both places. Run the installer again once that file can be "
                                      "written.\n");
            for (const auto &[name, bytes] : files)
                EXPECT_TRUE(SameBytes(kit / name, bytes)) << name;
        }
    };
    IN_EACH_PLACE(body, false);
}
