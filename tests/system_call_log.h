// The installer's system calls as strace logs them (-f -y: each call on a
// line, descriptors with the paths they refer to), read back in order: to
// choose a step of a run by the calls that make it, and to check that the
// move's calls come in the order that loses nothing at a power cut.
#ifndef LUMENAR_TESTS_SYSTEM_CALL_LOG_H
#define LUMENAR_TESTS_SYSTEM_CALL_LOG_H

#include <set>
#include <string>
#include <vector>

#include "kit_folder.h"

// The strace options that log a run this way: every call that takes a
// descriptor or a path, with the descriptors' paths.
std::vector<std::string> LoggedCalls(const fs::path &log);

struct LoggedCall {
    std::string call;
    std::vector<std::string> arguments; // as logged, strings still quoted
    std::string result;                 // what follows " = "
};

// The finished calls of a log; signals and exits are left out.
std::vector<LoggedCall> ReadCallLog(const fs::path &log);

// What a logged argument holds: a quoted string's text, a descriptor's
// number and the path strace gave it ("7</kit/INCLUDE>").
std::string Unquoted(const std::string &argument);
int Descriptor(const std::string &argument);
std::string DescriptorPath(const std::string &argument);

// A step of a run, as strace can stop a run there: the when-th call of a
// kind counted from the program's start (inject=CALL:...:when=WHEN).
struct CallStep {
    std::string call;
    int when;
};
CallStep StepAt(const std::vector<LoggedCall> &log, size_t index);

// What a line of the log does to the kit's files; sources are the kit
// files' names, and the copies go to INCLUDE or LIB.
bool WritesACopy(const LoggedCall &call);          // its bytes, to a copy's descriptor
bool NamesACopy(const LoggedCall &call);           // a link or rename to a final or temporary name
std::string FinalNameGiven(const LoggedCall &call); // the source's name whose copy it names, or empty
std::string SourceDeleted(const LoggedCall &call, const std::set<std::string> &sources);
bool Flushes(const LoggedCall &call);
bool WritesTheReport(const LoggedCall &call);

// Empty when the log shows the order that loses nothing: for every source
// deleted, its copy's data flushed after its last write and before its
// name was given, and its folder flushed after that, all before the
// delete; and the kit
// folder flushed after the last delete and before the report. Otherwise a
// line for each fault. The kit, INCLUDE and LIB are on one file system.
std::string ProtocolOrderFaults(const std::vector<LoggedCall> &log, const fs::path &kit,
                                const std::set<std::string> &sources);

// The steps of a move, each found in the log of a whole run by the calls
// that make it, so that a stop there does not depend on how fast the
// machine is. Each returns the index of the step's call in the log, or the
// log's size when the run has no such step. strace delivers a signal on
// entry to the step's call: SIGKILL ends the run before the call; SIGINT
// and SIGTERM after it, through the program's handler.
struct KitState;
struct MoveStep {
    const char *name;
    size_t (*find)(const std::vector<LoggedCall> &log, const KitState &before);
};
extern const MoveStep moveSteps[];
extern const size_t moveStepCount;

#endif
