#include "kit_checks.h"

#include <random>
#include <sstream>
#include <string.h>
#include <strings.h>

std::string Content(const std::string &name, size_t size)
{
    std::mt19937 random((unsigned)std::hash<std::string>{}(name));
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = (char)random();
    return bytes;
}

bool IsKitFile(const std::string &name)
{
    auto endsWith = [&](const char *suffix) {
        size_t length = strlen(suffix);
        return name.size() >= length && strcasecmp(name.c_str() + name.size() - length, suffix) == 0;
    };
    return endsWith(".h") || endsWith(".lib");
}

KitState Capture(const fs::path &kit)
{
    KitState state{ ReadKit(kit), {} };
    for (const char *folder : { "INCLUDE", "LIB" })
        if (fs::is_directory(kit / folder))
            state.older[folder] = ReadKit(kit / folder);
    return state;
}

std::string Damage(const fs::path &kit, const KitState &before)
{
    std::string damage;
    std::string lost = LostFiles(kit, before.sources);
    if (!lost.empty())
        damage += "lost:\n" + lost;
    for (const char *folder : { "INCLUDE", "LIB" }) {
        if (!fs::is_directory(kit / folder))
            continue;
        static const KitContents none;
        auto recorded = before.older.find(folder);
        const KitContents &older = recorded != before.older.end() ? recorded->second : none;
        KitContents now = ReadKit(kit / folder);
        for (const auto &[name, bytes] : older)
            if (!now.count(name))
                damage += std::string("an older file vanished: ") + folder + "/" + name + "\n";
        for (const auto &[name, bytes] : now) {
            if (name.rfind(".lumenar-", 0) == 0)
                continue; // a temporary, under no final name
            bool whole = before.sources.count(name) && before.sources.at(name) == bytes;
            bool untouched = older.count(name) && older.at(name) == bytes;
            if (!whole && !untouched)
                damage += std::string("not a whole copy: ") + folder + "/" + name + "\n";
        }
    }
    return damage;
}

std::vector<std::string> Stayed(const fs::path &kit)
{
    std::vector<std::string> stayed;
    for (const std::string &name : FileNames(kit))
        if (IsKitFile(name))
            stayed.push_back(name);
    return stayed;
}

std::string ReportProblems(const ProgramRun &run, const std::vector<std::string> &stayed)
{
    std::ostringstream problems;
    // A folder that could not be read to its end hides what the search did
    // not show, so the report says that instead of naming files; it may say
    // so even when, as it happens, nothing stayed.
    bool unreadable = run.output.find("Lumenar was not installed completely") != std::string::npos &&
                      run.output.find("the kit folder could not be read to the end.") != std::string::npos;
    if (stayed.empty()) {
        if (run.status != 0 && !(unreadable && run.status == 1))
            problems << "everything moved, but the exit status is " << run.status << ": " << run.output << "\n";
        return problems.str();
    }
    if (run.status != 1)
        problems << stayed.size() << " files stayed, but the exit status is " << run.status << "\n";
    if (unreadable)
        return problems.str();
    std::string count = std::to_string(stayed.size()) + (stayed.size() == 1 ? " file" : " files");
    if (run.output.find("not installed completely: " + count + " could not be moved.") == std::string::npos)
        problems << "the report does not count " << count << ": " << run.output << "\n";
    if (stayed.size() <= 10)
        for (const std::string &name : stayed)
            if (run.output.find("\n" + name + "\n") == std::string::npos)
                problems << "the report does not name " << name << "\n";
    return problems.str();
}

std::map<std::string, std::string> ReadTree(const fs::path &root)
{
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(entry.path(), root).string();
        tree[path] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
    }
    return tree;
}

bool RunningInCi()
{
    const char *ci = getenv("CI");
    return ci && std::string(ci) == "true";
}
