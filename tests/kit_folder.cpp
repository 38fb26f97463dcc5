/*
 * Makes throwaway folders in the system's temporary directory and compares their files with an
 * earlier snapshot. ReadKit takes that snapshot as a map from name to bytes before a run, and
 * LostFiles looks for each entry on disk afterwards. Both scope types pass their folder to
 * RemoveFolder when they end; KitScope also switches the process's current directory, so nested
 * ones must end in reverse order.
 */
#include "kit_folder.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

fs::path MakeTemporaryFolder()
{
    static std::mt19937_64 random{std::random_device{}()};
    for (;;) {
        fs::path folder = fs::temp_directory_path() / ("lumenar-test-" + std::to_string(random() % 1000000000000ull));
        std::error_code error;
        // True only when this call made the directory; a name already taken leads to another
        // number.
        if (fs::create_directory(folder, error))
            return folder;
    }
}

void WriteFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool SameBytes(const fs::path &path, const std::string &bytes)
{
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) == bytes.size() && ReadFile(path) == bytes;
}

std::vector<std::string> FileNames(const fs::path &folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // is_regular_file follows links, so a link to a file needs the second test to be left out.
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && !entry.is_symlink(error))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

KitContents ReadKit(const fs::path &kit)
{
    KitContents contents;
    for (const std::string &name : FileNames(kit))
        contents[name] = ReadFile(kit / name);
    return contents;
}

std::string LostFiles(const fs::path &kit, const KitContents &before)
{
    std::vector<fs::path> places{kit};
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(kit, error))
        if (entry.is_directory(error))
            places.push_back(entry.path());

    std::string lost;
    for (const auto &[name, bytes] : before) {
        bool found = false;
        // A 10-byte a.h cut to 4 bytes in INCLUDE is not lost while the kit folder holds it whole.
        for (const fs::path &place : places)
            found = found || SameBytes(place / name, bytes);
        if (!found)
            lost += name + "\n";
    }
    return lost;
}

KitScope::KitScope() : kit(MakeTemporaryFolder()), previous(fs::current_path())
{
    fs::current_path(kit);
}

void RemoveFolder(const fs::path &folder)
{
    std::error_code error;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
    // The walk enters a directory on increment, so its permissions are widened first; links are
    // skipped because the change would reach their targets.
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        if (entry->is_directory(error) && !entry->is_symlink(error))
            fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(folder, error);
}

TemporaryFolder::TemporaryFolder() : path(MakeTemporaryFolder())
{
}

TemporaryFolder::~TemporaryFolder()
{
    RemoveFolder(path);
}

KitScope::~KitScope()
{
    std::error_code error;
    // Leaves the folder before removing it; a failure here is not thrown from the destructor.
    fs::current_path(previous, error);
    RemoveFolder(kit);
}
