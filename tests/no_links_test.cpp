// Kits on file systems without hard links (a USB stick's FAT32 or exFAT):
// the copies are published by renaming, and the guarantees hold as on any
// other file system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "disk_image.h"
#include "run_program.h"

// Puts a kit on a FAT32 image and then on an exFAT one, runs the installer there as a separate
// process, and compares INCLUDE and LIB with the bytes that went in. One map of names to contents
// both fills the kit and checks the result, so a file added to the map is checked as well.
static const char program[] = LUMENAR_PROGRAM;

// Since 131 is odd, i * 131 repeats only after 256 bytes, and i / 4093 then shifts the pattern, so
// a block copied to the wrong place shows. With seed 0, byte 253 is 119 but byte 4093 is 120.
static std::string Bytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i++)
        bytes[i] = (char)((i * 131 + seed * 7 + i / 4093) & 0xff);
    return bytes;
}

// Searching from position 0 backwards, rfind can match only at the start of the name.
static std::vector<std::string> Leftovers(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".lumenar-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(NoHardLinks, KitOnAStickInstallsWhole)
{
    for (ImageKind kind : { ImageKind::Fat32, ImageKind::ExFat }) {
        SCOPED_TRACE(ImageKindName(kind));
        RemovedFolder base;
        fs::path kit = base.path / "stick";
        fs::create_directory(kit);
        {
            // Declared in an inner scope, so that it is destroyed before the folder it is mounted
            // on.
            MountedImage stick;
            std::string why = MountImage(kind, 64, kit, &stick);
            if (!why.empty())
                SKIP_OR_FAIL(std::string(ImageKindName(kind)) + ": " + why);
            fs::create_directory(kit / "INCLUDE");
            WriteFile(kit / "INCLUDE" / "old.h", "an older old.h");
            WriteFile(kit / "INCLUDE" / "kept.h", "not part of the kit");
            std::map<std::string, std::string> kitFiles;
            // Sizes run from 100 to 1543 bytes, and the seed differs per file, so two headers with
            // swapped contents would fail.
            for (int i = 0; i < 40; i++)
                kitFiles["header" + std::to_string(i) + ".h"] = Bytes(100 + i * 37, i);
            kitFiles["old.h"] = "the new old.h";
            kitFiles["big.lib"] = Bytes(5 << 20, 99);
            kitFiles["small.lib"] = "";
            for (const auto &[name, bytes] : kitFiles)
                WriteFile(kit / name, bytes);
            // A mode that the file system cannot keep, and a time it keeps
            // to two seconds.
            chmod((kit / "header3.h").c_str(), 0600);
            struct timespec times[2] = { { 1500000000, 0 }, { 1600000001, 500000000 } };
            utimensat(AT_FDCWD, (kit / "big.lib").c_str(), times, 0);

            ProgramRun run = RunProgram(program, kit);
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(run.output, "lumenar-install: Lumenar successfully installed!\n");
            EXPECT_EQ(FileNames(kit), std::vector<std::string>{});
            for (const auto &[name, bytes] : kitFiles) {
                // The last letter decides the folder: header3.h ends in h and belongs in INCLUDE,
                // big.lib in LIB.
                bool header = name.back() == 'h';
                EXPECT_TRUE(SameBytes(kit / (header ? "INCLUDE" : "LIB") / name, bytes)) << name;
            }
            EXPECT_EQ(ReadFile(kit / "INCLUDE" / "kept.h"), "not part of the kit");
            struct stat copy;
            ASSERT_EQ(stat((kit / "LIB" / "big.lib").c_str(), &copy), 0);
            // The half second set above may be rounded either way, so both 1600000000 and
            // 1600000002 pass.
            EXPECT_LE(std::llabs((long long)copy.st_mtim.tv_sec - 1600000001), 2);
            EXPECT_EQ(Leftovers(kit / "INCLUDE"), std::vector<std::string>{});
            EXPECT_EQ(Leftovers(kit / "LIB"), std::vector<std::string>{});

            // A second run finds nothing to move.
            run = RunProgram(program, kit);
            EXPECT_EQ(run.status, 0) << run.output;
        }
    }
}
