// Checks of a kit folder after a run of the installer as a process: what
// it held before, whether anything was lost or is half there, which kit
// files stayed, and whether the report tells the truth about them.
#ifndef LUMENAR_TESTS_KIT_CHECKS_H
#define LUMENAR_TESTS_KIT_CHECKS_H

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cannot_run.h"
#include "kit_folder.h"
#include "run_program.h"

// Bytes that differ from file to file, the same on every run.
std::string Content(const std::string &name, size_t size);

// Whether a name is one the installer moves (*.h or *.lib, any case).
bool IsKitFile(const std::string &name);

// What a move keeps of a file besides its bytes.
struct KeptAttributes {
    mode_t mode; // the permission bits
    uid_t owner;
    gid_t group;
    long long accessed[2], modified[2]; // seconds, nanoseconds
    std::string acl;                    // the access ACL's attribute, empty when none
};
KeptAttributes ReadAttributes(const fs::path &file);

// The files of a kit folder and of its INCLUDE and LIB, before a run.
struct KitState {
    KitContents sources;
    std::map<std::string, KeptAttributes> attributes; // of the sources, by name
    std::map<std::string, KitContents> older;         // by subdirectory
};
KitState Capture(const fs::path &kit);

// Empty when the kit lost nothing, holds no partial copy under a final
// name, and every file that was in INCLUDE or LIB before is still there,
// old or replaced by a whole copy; otherwise a line for each fault found.
std::string Damage(const fs::path &kit, const KitState &before);

// Empty when every copy in INCLUDE and LIB that holds a source's bytes
// has that source's permission bits, owner, group, times and access ACL,
// as a move keeps them where the file system can hold them all (not FAT);
// otherwise a line for each difference.
std::string NotKept(const fs::path &kit, const KitState &before);

// The kit's headers and libraries that are still in the kit folder.
std::vector<std::string> Stayed(const fs::path &kit);

// Empty when the exit status and the report agree with what stayed: each
// of the first ten is named on a line of its own, followed by ": " and a
// reason.
std::string ReportProblems(const ProgramRun &run, const std::vector<std::string> &stayed);

// The reason the report gives for a file that stayed, or empty when the
// report does not name it.
std::string ReportedReason(const ProgramRun &run, const std::string &name);
// Whether a reported reason is the system's text, alone or behind the words
// of the step that failed: reading the kit's file, making its copy in
// folder, or removing it once copied (in both places).
bool IsReasonOfAStep(const std::string &reason, const std::string &system, const std::string &folder);

// Every file below a folder, by relative path, with directories marked.
std::map<std::string, std::string> ReadTree(const fs::path &root);

// FNV-1a, 64 bits, in 16 lowercase hex digits: the checksum that ends the
// record of deletes, and a quick fingerprint of a file's bytes.
std::string Fnv1aHex(const std::string &bytes);

#endif
