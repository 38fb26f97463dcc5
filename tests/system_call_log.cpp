/*
 * Turns strace's text log into a list of calls and judges a run by it. Reading splits a line into
 * the call's name, arguments and result; small predicates then decide whether a call writes a
 * copy, names it, deletes a source, flushes or reports. Two users build on these predicates: the
 * order check, which walks the log once and keeps the state of the copies by source name, and the
 * table of steps, which searches the log for the call where a run is to be stopped. The log must
 * be in call order, since both draw their conclusions from positions in it.
 */
#include "system_call_log.h"

#include <functional>
#include <map>
#include <sstream>

#include "kit_checks.h"

std::vector<std::string> LoggedCalls(const fs::path &log)
{
    // The -y option puts the paths beside the descriptors; without it DescriptorPath would find
    // nothing and no write could be tied to a copy.
    return { "-f", "-qq", "-y", "-o", log.string(), "-e", "trace=%desc,%file" };
}

// Splits a call's arguments at the commas between them, not those inside
// strings, brackets, or a descriptor's path.
static std::vector<std::string> SplitArguments(const std::string &text)
{
    // Depth counts open brackets and quoted marks a string, so a comma splits only outside both:
    // 7</kit/LIB>, "a,b", 0 gives three arguments. A '<' opens a descriptor's path only right
    // after a digit.
    std::vector<std::string> arguments;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            current += c;
            // The character after a backslash is taken along unread, so an escaped quote does not
            // end the string.
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(' || c == '[' || c == '{' || (c == '<' && i > 0 && isdigit((unsigned char)text[i - 1])))
            depth++;
        else if ((c == ')' || c == ']' || c == '}' || c == '>') && depth > 0)
            depth--;
        else if (c == ',' && depth == 0) {
            arguments.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ')
                i++;
            continue;
        }
        current += c;
    }
    // Empty text yields no argument at all, not one empty argument.
    if (!current.empty())
        arguments.push_back(current);
    return arguments;
}

std::vector<LoggedCall> ReadCallLog(const fs::path &log)
{
    std::vector<LoggedCall> calls;
    std::istringstream lines(ReadFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        // With -f a line starts with the process number, which is skipped here; what follows is a
        // call's name, or the dashes or pluses of a signal or an exit.
        size_t begin = line.find_first_not_of("0123456789 ");
        if (begin == std::string::npos || line.compare(begin, 3, "---") == 0 || line.compare(begin, 3, "+++") == 0)
            continue;
        size_t open = line.find('(', begin);
        // strace pads the arguments' closing parenthesis to a column before
        // " = ".
        size_t equals = line.rfind(" = ");
        // The search goes back from the space before the equals sign over the padding to the last
        // other character, which must be the closing parenthesis. A line without a result, such as
        // an unfinished call, is dropped.
        size_t close = equals == std::string::npos ? equals : line.find_last_not_of(' ', equals);
        if (open == std::string::npos || close == std::string::npos || close < open || line[close] != ')')
            continue;
        LoggedCall call;
        call.call = line.substr(begin, open - begin);
        call.arguments = SplitArguments(line.substr(open + 1, close - open - 1));
        call.result = line.substr(equals + 3);
        calls.push_back(call);
    }
    return calls;
}

std::string Unquoted(const std::string &argument)
{
    if (argument.size() < 2 || argument[0] != '"')
        return argument;
    // Searching for the last quote also cuts off the dots strace puts after a shortened string.
    size_t end = argument.rfind('"');
    return argument.substr(1, end - 1);
}

int Descriptor(const std::string &argument)
{
    // A failed call's "-1 ENOENT" starts with a minus sign and so gives -1 too, which lets the
    // order check test an open's result for success. For "7</kit/LIB>" atoi stops at the bracket
    // and gives 7.
    if (argument.empty() || !isdigit((unsigned char)argument[0]))
        return -1;
    return atoi(argument.c_str());
}

std::string DescriptorPath(const std::string &argument)
{
    // From the first '<' to the last '>', so a '>' within the path is kept. Text without the pair
    // gives an empty path.
    size_t open = argument.find('<');
    size_t close = argument.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "";
    return argument.substr(open + 1, close - open - 1);
}

// Turns a place in the log into the count strace's injection needs. The call at index is itself
// counted: for write, link, write, index 2 gives write and 2. The index must lie within the log,
// so a step that was not found has to be ruled out first.
CallStep StepAt(const std::vector<LoggedCall> &log, size_t index)
{
    CallStep step{ log[index].call, 0 };
    for (size_t i = 0; i <= index; i++)
        step.when += log[i].call == step.call;
    return step;
}

static bool Succeeded(const LoggedCall &call)
{
    // Suits calls that return 0 on success, such as link, rename, unlink and fsync; a write
    // returns its byte count and can't be tested this way.
    return call.result.compare(0, 1, "0") == 0;
}

static bool Argument(const LoggedCall &call, size_t index, std::string *argument)
{
    if (call.arguments.size() <= index)
        return false;
    *argument = call.arguments[index];
    return true;
}

// The descriptor a call writes bytes to, or -1.
static std::string WrittenDescriptor(const LoggedCall &call)
{
    // The result is the argument as logged, with its path, or empty when the call is none of
    // these. The output descriptor is the third argument of copy_file_range and splice, but the
    // first of sendfile.
    std::string argument;
    if (call.call == "copy_file_range" || call.call == "sendfile" || call.call == "splice")
        return Argument(call, call.call == "sendfile" ? 0 : 2, &argument) ? argument : "";
    if (call.call == "write" || call.call == "pwrite64" || call.call == "writev" || call.call == "pwritev" ||
        call.call == "pwritev2" || call.call == "ftruncate" || call.call == "fallocate")
        return Argument(call, 0, &argument) ? argument : "";
    return "";
}

static bool InTargetFolder(const std::string &path)
{
    // Only the folder directly above the file counts: /kit/LIB/a matches, /kit/LIB/sub/a does not.
    fs::path parent = fs::path(path).parent_path().filename();
    return parent == "INCLUDE" || parent == "LIB";
}

bool WritesACopy(const LoggedCall &call)
{
    std::string to = WrittenDescriptor(call);
    return !to.empty() && InTargetFolder(DescriptorPath(to));
}

// The path a link or rename gives, joined to its folder's descriptor when
// relative.
static std::string Destination(const LoggedCall &call)
{
    std::string folder, name;
    if (call.call == "link" || call.call == "rename") {
        if (!Argument(call, 1, &name))
            return "";
    } else if (call.call == "linkat" || call.call == "renameat" || call.call == "renameat2") {
        // The "at" forms take the old folder and name first, so the new folder and name are
        // arguments 2 and 3.
        if (!Argument(call, 2, &folder) || !Argument(call, 3, &name))
            return "";
    } else {
        return "";
    }
    name = Unquoted(name);
    // The folder stays empty for link and rename, whose path is then returned as logged. For
    // renameat, 7</kit/LIB> and "a.h" give /kit/LIB/a.h.
    std::string folderPath = DescriptorPath(folder);
    if (!name.empty() && name[0] != '/' && !folderPath.empty())
        return folderPath + "/" + name;
    return name;
}

bool NamesACopy(const LoggedCall &call)
{
    // Temporary names count here, except those starting with .lumenar-probe; FinalNameGiven leaves
    // out the other temporaries as well.
    std::string to = Destination(call);
    return !to.empty() && Succeeded(call) && InTargetFolder(to) &&
           fs::path(to).filename().string().rfind(".lumenar-probe", 0) != 0;
}

std::string FinalNameGiven(const LoggedCall &call)
{
    if (!NamesACopy(call))
        return "";
    std::string name = fs::path(Destination(call)).filename().string();
    return name.rfind(".lumenar-", 0) == 0 ? "" : name;
}

std::string SourceDeleted(const LoggedCall &call, const std::set<std::string> &sources)
{
    std::string path, folder;
    if (call.call == "unlink") {
        if (!Argument(call, 0, &path))
            return "";
    } else if (call.call == "unlinkat") {
        if (!Argument(call, 0, &folder) || !Argument(call, 1, &path))
            return "";
        // InTargetFolder looks at a path's parent, so a dummy name is added to make the
        // descriptor's own folder the parent.
        if (InTargetFolder(DescriptorPath(folder) + "/x"))
            return "";
    } else {
        return "";
    }
    path = Unquoted(path);
    // The kit folder is the working directory; a path into INCLUDE or LIB
    // is a temporary's.
    if (!Succeeded(call) || InTargetFolder(path))
        return "";
    std::string name = fs::path(path).filename().string();
    return sources.count(name) ? name : "";
}

bool Flushes(const LoggedCall &call)
{
    return call.call == "fsync" || call.call == "fdatasync" || call.call == "syncfs" || call.call == "sync_file_range";
}

bool WritesTheReport(const LoggedCall &call)
{
    return call.call == "write" && !call.arguments.empty() && Descriptor(call.arguments[0]) == 1;
}

namespace {
// What the log has shown so far of one source's copy.
struct CopySeen {
    // Both flush marks can fall back to false: a later write clears dataFlushed, and giving the
    // name clears folderFlushed.
    bool written = false, dataFlushed = false, named = false, folderFlushed = false;
    std::string folder; // of its final name
};
} // namespace

// Replays the log and notes a fault where a call comes too early. Write, fsync, link, fsync of
// INCLUDE, unlink, fsync of the kit, report passes; with the unlink before INCLUDE's fsync, the
// source is reported as deleted before its folder was flushed.
std::string ProtocolOrderFaults(const std::vector<LoggedCall> &log, const fs::path &kit,
                                const std::set<std::string> &sources)
{
    std::error_code error;
    // The paths strace prints are resolved ones, so the kit's path is resolved too before they are
    // compared.
    fs::path kitPath = fs::canonical(kit, error);
    std::map<std::string, CopySeen> copies;
    std::map<int, std::string> copyDescriptors; // open copies, by descriptor
    std::string sourceOpen;                     // the source whose copy is opened next
    bool deletesUnflushed = false, deleted = false, reported = false;
    std::ostringstream faults;
    for (const LoggedCall &call : log) {
        if ((call.call == "openat" || call.call == "open") && Descriptor(call.result) >= 0) {
            fs::path opened = DescriptorPath(call.result);
            std::string flags = call.arguments.size() > 2 ? call.arguments[call.call == "open" ? 1 : 2] : "";
            if (opened.parent_path() == kitPath && sources.count(opened.filename().string()) &&
                flags.find("O_RDONLY") != std::string::npos) {
                // A temporary's name does not tell its source, so the pairing rests on order: the
                // next write-only open in INCLUDE or LIB is taken as the copy of the source opened
                // last.
                sourceOpen = opened.filename().string();
            } else if (!sourceOpen.empty() && flags.find("O_WRONLY") != std::string::npos &&
                       InTargetFolder(opened.string())) {
                copies[sourceOpen] = CopySeen();
                copyDescriptors[Descriptor(call.result)] = sourceOpen;
                sourceOpen.clear();
            }
            continue;
        }
        std::string written = WrittenDescriptor(call);
        if (!written.empty() && copyDescriptors.count(Descriptor(written))) {
            CopySeen &copy = copies[copyDescriptors[Descriptor(written)]];
            copy.written = true;
            // An earlier flush does not cover these new bytes, so the copy has to be flushed
            // again.
            copy.dataFlushed = false;
            continue;
        }
        int descriptor = call.arguments.empty() ? -1 : Descriptor(call.arguments[0]);
        if (call.call == "close") {
            // The system hands out closed numbers again; a kept entry would charge another file's
            // writes to this copy.
            copyDescriptors.erase(descriptor);
        } else if (call.call == "syncfs" && Succeeded(call)) {
            // One syncfs covers every copy, as they share a file system, but just for what has
            // happened so far: a copy not yet named still needs a flush of its folder later.
            for (auto &[name, copy] : copies) {
                copy.dataFlushed = copy.written;
                copy.folderFlushed = copy.named;
            }
            deletesUnflushed = false;
        } else if ((call.call == "fsync" || call.call == "fdatasync") && Succeeded(call)) {
            if (copyDescriptors.count(descriptor))
                copies[copyDescriptors[descriptor]].dataFlushed = true;
            fs::path flushed = DescriptorPath(call.arguments[0]);
            // A folder's flush settles all names given in it up to now, so several copies can
            // share one.
            for (auto &[name, copy] : copies)
                if (copy.named && fs::path(copy.folder) == flushed)
                    copy.folderFlushed = true;
            if (flushed == kitPath)
                deletesUnflushed = false;
        } else if (call.call == "sync_file_range" && Succeeded(call) && call.arguments.size() > 3) {
            const std::string &flags = call.arguments[3];
            // Starting the writing is not enough: without the wait the call may return before the
            // data is out.
            if (copyDescriptors.count(descriptor) && flags.find("SYNC_FILE_RANGE_WRITE") != std::string::npos &&
                flags.find("SYNC_FILE_RANGE_WAIT_AFTER") != std::string::npos)
                copies[copyDescriptors[descriptor]].dataFlushed = true;
        } else if (!FinalNameGiven(call).empty()) {
            std::string name = FinalNameGiven(call);
            // A copy's final name equals its source's name, which is why it serves as the key
            // here. Names without a tracked copy are ignored.
            if (copies.count(name)) {
                if (!copies[name].dataFlushed)
                    faults << name << "'s copy was named before its data was flushed\n";
                copies[name].named = true;
                copies[name].folderFlushed = false;
                copies[name].folder = fs::path(Destination(call)).parent_path().string();
            }
        } else if (!SourceDeleted(call, sources).empty()) {
            std::string name = SourceDeleted(call, sources);
            deleted = deletesUnflushed = true;
            if (!copies.count(name) || !copies[name].written) {
                faults << name << " was deleted with no copy written\n";
                // The remaining checks would only repeat that the copy is missing.
                continue;
            }
            const CopySeen &copy = copies[name];
            if (!copy.dataFlushed)
                faults << name << " was deleted before its copy's data was flushed after its last write\n";
            if (!copy.named)
                faults << name << " was deleted before its copy had its name\n";
            else if (!copy.folderFlushed)
                faults << name << " was deleted before " << copy.folder << " was flushed after its copy's name\n";
        } else if (WritesTheReport(call)) {
            reported = true;
            if (deletesUnflushed)
                faults << "the report was written before the kit folder was flushed after its deletes\n";
        }
    }
    // A run that deleted nothing would otherwise pass without having tested the order.
    if (!deleted)
        faults << "no source was deleted, so the log shows no order\n";
    if (!reported)
        faults << "no report was written\n";
    return faults.str();
}

// The index of the nth call from "from" on that is, or the log's size.
static size_t NthCall(const std::vector<LoggedCall> &log, size_t from, int n,
                      const std::function<bool(const LoggedCall &)> &is)
{
    // Counting starts at 1, and n drops only on a match: with matches at 3 and 7, n = 2 returns 7.
    for (size_t i = from; i < log.size(); i++)
        if (is(log[i]) && --n == 0)
            return i;
    return log.size();
}

static size_t NthDelete(const std::vector<LoggedCall> &log, const KitState &before, int n)
{
    // Only names that IsKitFile accepts count as sources, so deleting another file is not taken
    // for a step of the move.
    std::set<std::string> sources;
    for (const auto &[name, bytes] : before.sources)
        if (IsKitFile(name))
            sources.insert(name);
    return NthCall(log, 0, n, [&](const LoggedCall &call) { return !SourceDeleted(call, sources).empty(); });
}

// The functions capture nothing from outside, as they must convert to plain function pointers; the
// kit's earlier state therefore comes in as a parameter.
const MoveStep moveSteps[] = {
    { "while the copies are written",
      [](const std::vector<LoggedCall> &log, const KitState &) {
          size_t firstName = NthCall(log, 0, 1, NamesACopy);
          int writes = 0;
          for (size_t i = 0; i < firstName && i < log.size(); i++)
              writes += WritesACopy(log[i]);
          // Picks a write from the middle of those before the first name: of 5 writes the third,
          // of 1 the first. Some bytes are then written and others not when the run stops there.
          return NthCall(log, 0, writes / 2 + 1, WritesACopy);
      } },
    { "after the copies' flush, before their names",
      [](const std::vector<LoggedCall> &log, const KitState &) { return NthCall(log, 0, 1, NamesACopy); } },
    { "between two names",
      [](const std::vector<LoggedCall> &log, const KitState &) {
          // A stop on entry to the second final naming leaves exactly one copy with its final
          // name.
          return NthCall(log, 0, 2, [](const LoggedCall &call) { return !FinalNameGiven(call).empty(); });
      } },
    { "while an older file is replaced",
      [](const std::vector<LoggedCall> &log, const KitState &before) {
          return NthCall(log, 0, 1, [&](const LoggedCall &call) {
              std::string name = FinalNameGiven(call);
              // The folder is looked up with count before at, which would throw for a kit that had
              // no older INCLUDE files.
              return !name.empty() && before.older.count("INCLUDE") && before.older.at("INCLUDE").count(name);
          });
      } },
    { "after the names' flush, before the deletes",
      [](const std::vector<LoggedCall> &log, const KitState &before) { return NthDelete(log, before, 1); } },
    { "between two deletes",
      [](const std::vector<LoggedCall> &log, const KitState &before) { return NthDelete(log, before, 2); } },
    { "after the deletes, before the kit folder's flush",
      [](const std::vector<LoggedCall> &log, const KitState &before) {
          size_t last = log.size();
          // Asks for the first, second and further deletes until none is found, which leaves the
          // last one's index. Without a delete, last keeps the log's size and the step is reported
          // as absent.
          for (int n = 1; NthDelete(log, before, n) < log.size(); n++)
              last = NthDelete(log, before, n);
          return last == log.size() ? last : NthCall(log, last, 1, Flushes);
      } },
    { "after the kit folder's flush, before the report",
      [](const std::vector<LoggedCall> &log, const KitState &) { return NthCall(log, 0, 1, WritesTheReport); } },
};
const size_t moveStepCount = sizeof moveSteps / sizeof moveSteps[0];
