// Real temporary kit folders for the tests, and the check that a run lost
// nothing: every file the kit held is afterwards, whole, in the kit folder
// or in one of its subdirectories under its own name.
#ifndef LUMENAR_TESTS_KIT_FOLDER_H
#define LUMENAR_TESTS_KIT_FOLDER_H

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

fs::path MakeTemporaryFolder();
void WriteFile(const fs::path &path, const std::string &bytes);
std::string ReadFile(const fs::path &path);
bool SameBytes(const fs::path &path, const std::string &bytes);

// Names of the regular files directly in a folder, sorted.
std::vector<std::string> FileNames(const fs::path &folder);

// The regular files directly in a kit folder, by name.
using KitContents = std::map<std::string, std::string>;
KitContents ReadKit(const fs::path &kit);

// Empty when nothing was lost; otherwise one line per lost file.
std::string LostFiles(const fs::path &kit, const KitContents &before);

// A temporary folder, removed with all it holds when the scope ends,
// however the test ended (a failed assertion returns early).
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder();
    ~TemporaryFolder();
};

// Removes a folder and everything in it, first giving its owner back the
// permissions a test may have taken away.
void RemoveFolder(const fs::path &folder);

// A temporary folder that is the current directory while it lives.
struct KitScope {
    fs::path kit;
    fs::path previous;
    KitScope();
    ~KitScope();
};

#endif
