// The Linux DeleteFileA after a copy: the name is removed only while it
// still refers to the file that was copied, unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "kit_folder.h"

#include "platform_api.h"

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
        KitScope scope;
        WriteFile("kit.h", "the header");
        fs::create_directory("INCLUDE");
        ASSERT_TRUE(CopyFileA("kit.h", "INCLUDE/kit.h", false));
        // A change within the same tick of the file-system clock as the
        // copy would leave the change time as it was.
        usleep(20 * 1000);
        std::string after;
        c.change("kit.h");
        after = ReadFile("kit.h");
        EXPECT_EQ(DeleteFileA("kit.h") != 0, c.deleted);
        EXPECT_EQ(fs::exists("kit.h"), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(ReadFile("kit.h"), after);
        }
        EXPECT_EQ(ReadFile("INCLUDE/kit.h"), "the header");
    }
}

TEST(DeleteAfterCopy, OtherNamesAndAFailedCopyAreNotHeldBack)
{
    KitScope scope;
    WriteFile("kit.h", "the header");
    WriteFile("other.h", "another");
    fs::create_directory("INCLUDE");
    ASSERT_TRUE(CopyFileA("kit.h", "INCLUDE/kit.h", false));
    EXPECT_TRUE(DeleteFileA("other.h"));
    EXPECT_FALSE(CopyFileA("kit.h", "missing-folder/kit.h", false));
    EXPECT_TRUE(DeleteFileA("kit.h"));
    EXPECT_FALSE(DeleteFileA("kit.h"));
}
