// The Linux layer's record of the targets written in this run, by which a
// copy is never replaced by a kit file whose name the target's file system
// takes for the same.
#include <gtest/gtest.h>

#include <string>

#include "written_targets.h"

static struct stat Described(off_t size, time_t modified)
{
    struct stat file = {};
    file.st_size = size;
    file.st_mtim.tv_sec = modified;
    return file;
}

TEST(WrittenTargets, KnowsEveryCopyOfALargeRunByItsNameInAnyCase)
{
    // Far more than the first table holds, so that it grows on the way.
    const int count = 20000;
    for (int i = 0; i < count; i++) {
        struct stat source = Described(1000 + i, 1600000000 + i);
        RecordWrittenTarget(("/kit/INCLUDE/Header" + std::to_string(i) + ".h").c_str(), &source);
    }
    for (int i : { 0, 1, 4095, 4096, count / 2, count - 1 }) {
        SCOPED_TRACE(i);
        std::string twin = "/kit/INCLUDE/HEADER" + std::to_string(i) + ".H";
        struct stat same = Described(1000 + i, 1600000000 + i);
        EXPECT_TRUE(WrittenThisRun(twin.c_str(), &same));
        // FAT keeps times to two seconds.
        struct stat onFat = Described(1000 + i, 1600000000 + i - 1);
        EXPECT_TRUE(WrittenThisRun(twin.c_str(), &onFat));
        // Another file under a name like it is an older file, not a copy.
        struct stat other = Described(999, 1600000000 + i);
        EXPECT_FALSE(WrittenThisRun(twin.c_str(), &other));
        struct stat older = Described(1000 + i, 1500000000);
        EXPECT_FALSE(WrittenThisRun(twin.c_str(), &older));
        EXPECT_FALSE(WrittenThisRun(("/kit/LIB/Header" + std::to_string(i) + ".h").c_str(), &same));
    }
    // Names beyond ASCII are taken alike, as long as they are as long.
    struct stat source = Described(7, 1700000000);
    RecordWrittenTarget("/kit/INCLUDE/\xc3\x84rger.h", &source);
    EXPECT_TRUE(WrittenThisRun("/kit/INCLUDE/\xc3\xa4rger.h", &source));
    EXPECT_FALSE(WrittenThisRun("/kit/INCLUDE/arger.h", &source));
}
