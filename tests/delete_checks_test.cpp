// The Linux delete after a copy: the name is removed only while it still
// refers to the file that was copied, unchanged, as that copy saw it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kit_folder.h"
#include "move_one.h"

#include "platform_api.h"

// Waits until the file system's clock has moved on from the change time of
// path: a change made within the same tick would leave that time as it
// was, and could not be told. A probe file is changed until its change
// time is later.
static void WaitForTheClockPast(const char *path)
{
    struct stat seen, probe;
    ASSERT_EQ(stat(path, &seen), 0);
    do {
        WriteFile("clock-probe", "tick");
        ASSERT_EQ(stat("clock-probe", &probe), 0);
    } while (probe.st_ctim.tv_sec == seen.st_ctim.tv_sec && probe.st_ctim.tv_nsec == seen.st_ctim.tv_nsec);
    fs::remove("clock-probe");
}

TEST(DeleteAfterCopy, RemovesOnlyTheFileThatWasCopied)
{
    struct ChangeCase {
        const char *name;
        void (*change)(const char *source);
        bool deleted;
    };
    static const ChangeCase cases[] = {
        { "unchanged", [](const char *) {}, true },
        { "appended to", [](const char *source) { std::ofstream(source, std::ios::app) << "more"; }, false },
        { "replaced by a rename",
          [](const char *source) {
              WriteFile("replacement", "other bytes");
              rename("replacement", source);
          },
          false },
        { "given a new time",
          [](const char *source) {
              struct timespec times[2] = { { 0, UTIME_OMIT }, { 1234567890, 0 } };
              utimensat(AT_FDCWD, source, times, 0);
          },
          false },
        { "given a new mode", [](const char *source) { chmod(source, 0600); }, false },
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        RunScope scope;
        WriteFile("kit.h", "the header");
        fs::create_directory("INCLUDE");
        PENDING_COPY copy;
        ASSERT_TRUE(CopyOne("kit.h", "INCLUDE/kit.h", &copy));
        WaitForTheClockPast("kit.h");
        std::string after;
        c.change("kit.h");
        after = ReadFile("kit.h");
        EXPECT_EQ(DeleteCopiedSource(&copy) != 0, c.deleted);
        EXPECT_EQ(fs::exists("kit.h"), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(ReadFile("kit.h"), after);
        }
        EXPECT_EQ(ReadFile("INCLUDE/kit.h"), "the header");
    }
}

// Each pending delete checks the file its own copy saw, whatever was
// copied after it: a batch deletes its sources only once all are named.
TEST(DeleteAfterCopy, EachDeleteOfABatchChecksItsOwnSource)
{
    RunScope scope;
    WriteFile("a.h", "first");
    WriteFile("b.h", "second");
    WriteFile("c.h", "third");
    fs::create_directory("INCLUDE");
    PENDING_COPY batch[3];
    ASSERT_TRUE(WriteCopy("a.h", "INCLUDE/a.h", &batch[0]));
    ASSERT_TRUE(WriteCopy("b.h", "INCLUDE/b.h", &batch[1]));
    ASSERT_TRUE(WriteCopy("c.h", "INCLUDE/c.h", &batch[2]));
    // Not named before the flush.
    EXPECT_FALSE(fs::exists("INCLUDE/a.h"));
    ASSERT_TRUE(FlushCopies(batch, 3));
    for (DWORD i = 0; i < 3; i++)
        ASSERT_TRUE(NameCopy(batch, 3, i));
    ASSERT_TRUE(FlushFolder("INCLUDE"));
    WaitForTheClockPast("a.h");
    std::ofstream("a.h", std::ios::app) << "more";
    WriteFile("replacement", "other bytes");
    rename("replacement", "c.h");

    EXPECT_FALSE(DeleteCopiedSource(&batch[0]));
    EXPECT_TRUE(DeleteCopiedSource(&batch[1]));
    EXPECT_FALSE(DeleteCopiedSource(&batch[2]));
    EXPECT_EQ(ReadFile("a.h"), "firstmore");
    EXPECT_FALSE(fs::exists("b.h"));
    EXPECT_EQ(ReadFile("c.h"), "other bytes");
    EXPECT_EQ(ReadFile("INCLUDE/a.h"), "first");
    EXPECT_EQ(ReadFile("INCLUDE/b.h"), "second");
    EXPECT_EQ(ReadFile("INCLUDE/c.h"), "third");
}

// A copy that is dropped leaves nothing, and its source is never deleted.
TEST(DeleteAfterCopy, ADroppedCopyLeavesNothingAndDeletesNothing)
{
    RunScope scope;
    WriteFile("kit.h", "the header");
    fs::create_directory("INCLUDE");
    PENDING_COPY copy;
    ASSERT_TRUE(WriteCopy("kit.h", "INCLUDE/kit.h", &copy));
    DropCopy(&copy);
    EXPECT_EQ(FileNames("INCLUDE"), std::vector<std::string>{});
    EXPECT_FALSE(WriteCopy("kit.h", "missing-folder/kit.h", &copy));
    EXPECT_EQ(ReadFile("kit.h"), "the header");
}
