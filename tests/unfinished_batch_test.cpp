// A batch whose deletes a cut interrupted, in process on real folders, on
// either platform: the record is made by the installer's own writer at the
// point the batch writes it, just before its deletes, and the kit is then
// left as a power cut and the file-system checker leave a FAT stick.
#include <gtest/gtest.h>

#include <string.h>

#include "cannot_run.h"
#include "kit_folder.h"
#include "recording_box.h"

#include "../installer/delete_record.h"
#include "../installer/install_main.h"
#include "../installer/install_paths.h"
#include "platform_api.h"

static int RunInstaller()
{
    ResetRecordedBox();
    return InstallMain(nullptr, nullptr, nullptr, 0);
}

static std::string Bytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)('a' + (i * 7 + seed) % 26);
    return bytes;
}

TEST(UnfinishedBatch, RunAfterACutFinishesTheBatchAndNeverMovesARemnantOverItsCopy)
{
    KitScope scope;
    const fs::path &kit = scope.kit;
    // What the cut leaves of each source of the batch.
    struct Source {
        const char *name;
        long cutTo;        // its size after the cut, or -1
        const char *start; // written over its start since, or null
    };
    static const Source sources[] = {
        { "intact.h", -1, nullptr },
        { "empty.h", 0, nullptr },
        { "short.h", 100, nullptr },
        { "changed.h", -1, "CHANGED" },
    };
    const DWORD count = sizeof sources / sizeof sources[0];
    fs::create_directory(kit / "INCLUDE");
    // The batch is moved by the layer's own steps up to its deletes, so
    // that the record holds what the move saw of each file.
    static PENDING_COPY batch[count];
    bool named[count];
    for (DWORD i = 0; i < count; i++) {
        WriteFile(kit / sources[i].name, Bytes(5000, i));
        ASSERT_TRUE(WriteCopy(sources[i].name, (kit / "INCLUDE" / sources[i].name).string().c_str(), &batch[i]))
            << sources[i].name << ": " << GetLastError();
    }
    ASSERT_TRUE(FlushCopies(batch, count)) << GetLastError();
    for (DWORD i = 0; i < count; i++) {
        named[i] = NameCopy(batch, count, i);
        ASSERT_TRUE(named[i]) << sources[i].name << ": " << GetLastError();
    }
    ASSERT_TRUE(FlushFolder((kit / "INCLUDE").string().c_str())) << GetLastError();
    ASSERT_NE(GetCurrentDirectoryA(INSTALL_PATH_CAPACITY, workingDirectory), 0u);
    // A run learns whether its kit folder keeps a record as it begins.
    if (!DeletesMayBeCutShort(workingDirectory))
        CANNOT_RUN("this folder's file system keeps no record of deletes");
    ASSERT_TRUE(FinishRecordedDeletes());
    ASSERT_TRUE(RecordBatchDeletes(batch, named, count, "INCLUDE"));
    // The cut comes before any delete: what the batch held is let go.
    for (DWORD i = 0; i < count; i++)
        DropCopy(&batch[i]);
    for (const Source &source : sources) {
        std::string bytes = ReadFile(kit / source.name);
        if (source.cutTo >= 0)
            bytes.resize((size_t)source.cutTo);
        if (source.start)
            bytes.replace(0, strlen(source.start), source.start);
        fs::remove(kit / source.name);
        WriteFile(kit / source.name, bytes);
    }
    WriteFile(kit / "later.h", "not in the record");

    EXPECT_EQ(RunInstaller(), 1);
    for (DWORD i = 0; i < count; i++)
        EXPECT_EQ(ReadFile(kit / "INCLUDE" / sources[i].name), Bytes(5000, i)) << sources[i].name;
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "later.h"), "not in the record");
    EXPECT_EQ(FileNames(kit), std::vector<std::string>{ "changed.h" });
    // The remnants removed are told, but not as files that stayed.
    EXPECT_EQ(recordedBox.text,
              "Lumenar was not installed completely: 1 file could not be moved.\n"
              "changed.h: an interrupted install left it unlike its copy in INCLUDE, which is kept; it stays here\n"
              "empty.h: an interrupted install left it cut short; INCLUDE holds it whole, so the remnant was removed\n"
              "short.h: an interrupted install left it cut short; INCLUDE holds it whole, so the remnant was removed");

    // The record is gone with its batch: the next run moves the changed
    // file as any other.
    EXPECT_EQ(RunInstaller(), 0);
    EXPECT_EQ(ReadFile(kit / "INCLUDE" / "changed.h"), "CHANGED" + Bytes(5000, 3).substr(7));
    EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
}

TEST(UnfinishedBatch, RecordThatCannotBeWrittenKeepsEverySource)
{
    KitScope scope;
    const fs::path &kit = scope.kit;
    if (!DeletesMayBeCutShort(kit.string().c_str()))
        CANNOT_RUN("this folder's file system keeps no record of deletes");
    fs::create_directory(kit / DELETE_RECORD_NAME);
    WriteFile(kit / "one.h", "header one");
    WriteFile(kit / "two.lib", "library two");
    EXPECT_EQ(RunInstaller(), 1);
    EXPECT_EQ(ReadFile(kit / "one.h"), "header one");
    EXPECT_EQ(ReadFile(kit / "two.lib"), "library two");
    // Said once for both, with what to do.
    EXPECT_EQ(recordedBox.text.rfind("Lumenar was not installed completely: the deletes of 2 files could not be "
                                     "recorded in the kit folder's .lumenar-deletes (",
                                     0),
              0u)
        << recordedBox.text;
    EXPECT_NE(recordedBox.text.find("); they are in both places. Run the installer again once that file can be written."),
              std::string::npos)
        << recordedBox.text;
    EXPECT_EQ(recordedBox.text.find('\n'), std::string::npos) << recordedBox.text;
}
