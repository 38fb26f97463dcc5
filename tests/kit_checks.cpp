#include "kit_checks.h"

#include <regex>
#include <set>

#include <random>
#include <sstream>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/xattr.h>

// The name seeds the generator, so within one test process the same name and size give the same
// bytes again, and a shorter size gives the beginning of a longer one. Expected contents can be
// made anew instead of being kept.
std::string Content(const std::string &name, size_t size)
{
    std::mt19937 random((unsigned)std::hash<std::string>{}(name));
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = (char)random();
    return bytes;
}

// Case does not count, so "CORE.H" and "Extra.Lib" match, while "notes.hpp" and "x.lib.bak" do
// not, since the suffix must end the name.
bool IsKitFile(const std::string &name)
{
    auto endsWith = [&](const char *suffix) {
        size_t length = strlen(suffix);
        return name.size() >= length && strcasecmp(name.c_str() + name.size() - length, suffix) == 0;
    };
    return endsWith(".h") || endsWith(".lib");
}

// A file that stat cannot reach gives all zeros and an empty ACL, not an error.
KeptAttributes ReadAttributes(const fs::path &file)
{
    KeptAttributes kept{};
    struct stat status;
    if (stat(file.c_str(), &status) != 0)
        return kept;
    kept.mode = status.st_mode & 07777;
    kept.owner = status.st_uid;
    kept.group = status.st_gid;
    kept.accessed[0] = status.st_atim.tv_sec;
    kept.accessed[1] = status.st_atim.tv_nsec;
    kept.modified[0] = status.st_mtim.tv_sec;
    kept.modified[1] = status.st_mtim.tv_nsec;
    char acl[4096];
    // The call gives -1 when the file has no such attribute, the file system does not support it,
    // or it exceeds the buffer; the ACL then stays empty, as for a file without one.
    ssize_t length = getxattr(file.c_str(), "system.posix_acl_access", acl, sizeof acl);
    if (length > 0)
        kept.acl.assign(acl, length);
    return kept;
}

KitState Capture(const fs::path &kit)
{
    // The attributes are read after the bytes, so that the read's change
    // of the access time is in them.
    KitState state{ ReadKit(kit), {}, {} };
    for (const auto &[name, bytes] : state.sources)
        state.attributes[name] = ReadAttributes(kit / name);
    // A folder that is not there yet gets no entry, which Damage takes as having held nothing
    // before.
    for (const char *folder : { "INCLUDE", "LIB" })
        if (fs::is_directory(kit / folder))
            state.older[folder] = ReadKit(kit / folder);
    return state;
}

// Holds even for a run that was cut off: each name in a target folder must have either the full
// bytes of the kit's file or the bytes it had before. With "an older header" in INCLUDE and
// "header one" in the kit, both pass, but "header" alone is reported.
std::string Damage(const fs::path &kit, const KitState &before)
{
    std::string damage;
    std::string lost = LostFiles(kit, before.sources);
    if (!lost.empty())
        damage += "lost:\n" + lost;
    for (const char *folder : { "INCLUDE", "LIB" }) {
        if (!fs::is_directory(kit / folder))
            continue;
        // Static, so that the reference below can stand for an empty folder without copying the
        // recorded one.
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
            // The count comes first because at() throws for a name that was not recorded.
            bool whole = before.sources.count(name) && before.sources.at(name) == bytes;
            bool untouched = older.count(name) && older.at(name) == bytes;
            if (!whole && !untouched)
                damage += std::string("not a whole copy: ") + folder + "/" + name + "\n";
        }
    }
    return damage;
}

// Checks only files that are copies: the name must have been in the kit and the bytes must be
// those of the kit's file.
std::string NotKept(const fs::path &kit, const KitState &before)
{
    std::ostringstream problems;
    for (const char *folder : { "INCLUDE", "LIB" }) {
        if (!fs::is_directory(kit / folder))
            continue;
        for (const std::string &name : FileNames(kit / folder)) {
            auto source = before.attributes.find(name);
            if (source == before.attributes.end())
                continue;
            // Looked at before the bytes are read, which could change the
            // access time.
            KeptAttributes copy = ReadAttributes(kit / folder / name);
            if (!SameBytes(kit / folder / name, before.sources.at(name)))
                continue; // an older file, not a copy
            const KeptAttributes &from = source->second;
            std::string where = std::string(folder) + "/" + name + ": ";
            // The copy's mode has all twelve bits, the source's is cut to the nine permission
            // bits: a source of 04755 must arrive as 0755, and a copy that kept the set-user-ID
            // bit is reported. The stream is set back to decimal for the owner numbers that may
            // follow.
            if (copy.mode != (from.mode & 0777))
                problems << where << "mode " << std::oct << copy.mode << " instead of " << (from.mode & 0777) << std::dec << "\n";
            if (copy.owner != from.owner || copy.group != from.group)
                problems << where << "owner " << copy.owner << ":" << copy.group << " instead of " << from.owner << ":"
                         << from.group << "\n";
            if (copy.modified[0] != from.modified[0] || copy.modified[1] != from.modified[1])
                problems << where << "another modification time\n";
            if (copy.accessed[0] != from.accessed[0] || copy.accessed[1] != from.accessed[1])
                problems << where << "another access time\n";
            if (copy.acl != from.acl)
                problems << where << "another access ACL\n";
        }
    }
    return problems.str();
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
    // A record of deletes that could not be read keeps the whole run from
    // moving anything, said once.
    bool unreadable = run.output.find("Lumenar was not installed completely") != std::string::npos &&
                      (run.output.find("the kit folder could not be read to the end.") != std::string::npos ||
                       run.output.find("could not be read (") != std::string::npos);
    // A run whose deletes could not be flushed has moved everything, but
    // cannot say that the moves will survive a power cut.
    bool unflushed = run.output.find("Lumenar was not installed completely") != std::string::npos &&
                     run.output.find("the kit folder's changes could not be written to the disk.") != std::string::npos;
    if (stayed.empty()) {
        if (run.status != 0 && !((unreadable || unflushed) && run.status == 1))
            problems << "everything moved, but the exit status is " << run.status << ": " << run.output << "\n";
        return problems.str();
    }
    if (run.status != 1)
        problems << stayed.size() << " files stayed, but the exit status is " << run.status << "\n";
    if (unreadable)
        return problems.str();
    // A target folder that could not be made is said once, with the count
    // of the files that stayed for it; the others are counted and named.
    size_t forFolders = 0;
    std::set<std::string> folders;
    static const std::regex unmade("the folder (\\w+) could not be made \\([^\n]*\\), so the (\\d+) files? for it "
                                   "stayed in the kit folder\\.");
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), unmade), end; it != end; ++it) {
        folders.insert((*it)[1]);
        forFolders += std::stoul((*it)[2]);
    }
    // So are the sources whose deletes could not be recorded, with their
    // count: they stayed beside their copies.
    static const std::regex unrecorded("the deletes of (\\d+) files? could not be recorded");
    size_t unnamedMay = 0;
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), unrecorded), end; it != end; ++it)
        unnamedMay += std::stoul((*it)[1]);
    forFolders += unnamedMay;
    if (forFolders > stayed.size())
        problems << "the report says " << forFolders << " files stayed for folders, but " << stayed.size()
                 << " stayed: " << run.output << "\n";
    size_t named = stayed.size() - std::min(forFolders, stayed.size());
    std::string count = std::to_string(named) + (named == 1 ? " file" : " files");
    if (named > 0 && run.output.find("not installed completely: " + count + " could not be moved.") == std::string::npos)
        problems << "the report does not count " << count << ": " << run.output << "\n";
    if (named <= 10)
        for (const std::string &name : stayed) {
            bool header = name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0;
            if (folders.count(header ? "INCLUDE" : "LIB"))
                continue;
            if (ReportedReason(run, name).empty() && unnamedMay-- == 0)
                problems << "the report does not name " << name << " with a reason\n";
        }
    return problems.str();
}

// The newline before the name ties it to the start of a line, so "a.h" is not found inside
// "extra.h: ". The reason runs to the next newline or, on the last line, to the end of the output.
// An empty result means the name was not reported.
std::string ReportedReason(const ProgramRun &run, const std::string &name)
{
    std::string start = "\n" + name + ": ";
    size_t at = run.output.find(start);
    if (at == std::string::npos)
        return "";
    at += start.size();
    return run.output.substr(at, run.output.find('\n', at) - at);
}

// The whole reason must equal one of the forms, so words added before or after the system's
// message fail. The bare message is the form for a failure tied to neither side.
bool IsReasonOfAStep(const std::string &reason, const std::string &system, const std::string &folder)
{
    const std::string forms[] = {
        system,
        "it could not be read from the kit folder: " + system,
        "its copy could not be made in " + folder + ": " + system,
        "in both places, not removed from the kit folder: " + system,
    };
    for (const std::string &form : forms)
        if (reason == form)
            return true;
    return false;
}

// Folders get an entry too, so comparing two trees also shows an empty folder that was made or
// removed.
std::map<std::string, std::string> ReadTree(const fs::path &root)
{
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(entry.path(), root).string();
        tree[path] = entry.is_directory() ? "<folder>" : ReadFile(entry.path());
    }
    return tree;
}

std::string Fnv1aHex(const std::string &bytes)
{
    unsigned long long hash = 14695981039346656037ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", hash);
    return hex;
}
