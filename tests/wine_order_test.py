#!/usr/bin/env python3
"""The order of the move's calls, read from Wine's relay trace of a run of
the Windows build.

  wine_order_test.py PROGRAM.exe WITHOUT_NAMES_FLUSH.exe WITHOUT_LAST_KIT_FLUSH.exe ON_NAMED_VOLUME.exe

A source may be deleted only once its copy's data and its copy's name are
on the disk, and the record of its batch's deletes with them; the box
speaks only once the deletes are. No power cut on the local disk shows a
flush left out (ext4's journal keeps names and deletes in order), so the
order is read from the calls themselves. The kit holds 258 headers and two
libraries: two batches of headers (the Windows layer's batch holds 256
files) and one of libraries, and one header replaces an older file.

The program must show the order. Each of the next two builds leaves out
one flush (tests/dropped_flush.cpp) and otherwise runs as the program does:
its run succeeds and moves every file, and the check must name its fault.

The copies reach the disk by one of two paths. Under Wine, and on any
Windows volume but NTFS and ReFS, each copy is flushed whole
(FlushFileBuffers on the copy itself) before it takes its name. On NTFS
and ReFS each copy's data may be written out alone, and one full flush of
the device then covers the batch. The last build meets a Windows volume
of the file system LUMENAR_TEST_VOLUME names, with a data-only write-out
(tests/flush_path_volume.cpp, which writes out through ntdll's
NtFlushBuffersFile, shown in the trace); it runs once on NTFS, where it
must take the batch's path, and once on FAT32, where only a copy's own
flush counts.

The test makes a Wine prefix of its own in a temporary folder, so it runs
beside the other Wine tests. Without wine it is skipped (77), and fails
under CI=true.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from wine_trace import check, failures, finish, read, unescape, write

HEADERS = 258
LIBRARIES = 2
SUCCESS = "Lumenar successfully installed!"
RECORD = ".lumenar-deletes"
FILE_DISPOSITION_CLASSES = (4, 21)  # FileDispositionInfo, FileDispositionInfoEx
FLUSH_FILE_DATA_ONLY = 1

# Addresses and values have 8 digits in a 32-bit trace, up to 16 in a 64-bit one.
# Each line starts with the process's number and the thread's (+pid).
CALL = re.compile(rb"^([0-9a-f]{4}:[0-9a-f]{4}):Call ([\w.]+)\((.*)\) ret=([0-9a-f]{8,16})$")
RET = re.compile(rb"^([0-9a-f]{4}:[0-9a-f]{4}):Ret  ([\w.]+)\(\) retval=([0-9a-f]{8,16}) ret=([0-9a-f]{8,16})$")
# CreateFileW's failure in a 32-bit and in a 64-bit trace.
INVALID_HANDLE_VALUES = (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF)
ARGUMENT = re.compile(rb'([0-9a-f]+)(?: L?"((?:[^"\\]|\\.)*)")?')


def image_range(exe):
    """The addresses the program's own code occupies (its image). The
    optional header of a PE32 image holds a 4-byte base after the data's
    start; a PE32+ (64-bit) image has no data start there and an 8-byte base."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    magic = struct.unpack_from("<H", head, pe + 24)[0]
    if magic == 0x20B:
        base = struct.unpack_from("<Q", head, pe + 24 + 24)[0]
    else:
        base = struct.unpack_from("<I", head, pe + 24 + 28)[0]
    size = struct.unpack_from("<I", head, pe + 24 + 56)[0]
    return base, base + size


def program_calls(trace, exe):
    """The calls the program's own code made, finished, in the order they
    finished: (function, [(number, string or None)], return value). Calls
    that Wine's DLLs make inside them are left out. Only the process whose
    thread called MessageBoxA counts, all of its threads (the batch's
    copies are flushed by several); other Wine processes write to the same
    trace."""
    low, high = image_range(exe)
    open_calls, finished, box_processes = {}, [], set()
    with open(trace, "rb") as f:
        for line in f:
            line = line.rstrip(b"\n")
            match = CALL.match(line)
            if match:
                thread, function, arguments, back = match.groups()
                if low <= int(back, 16) < high:
                    parsed = [(int(number, 16), None if text is None else unescape(text).decode("utf-8", "replace"))
                              for number, text in ARGUMENT.findall(arguments)]
                    open_calls.setdefault(thread, []).append((function.decode(), parsed, back))
                continue
            match = RET.match(line)
            if match:
                thread, function, value, back = match.groups()
                # A call the program's code made from a callback inside
                # another finishes before the outer one.
                pending = open_calls.get(thread)
                if pending and pending[-1][0] == function.decode() and pending[-1][2] == back:
                    done = pending.pop()
                    process = thread.split(b":")[0]
                    finished.append((process, (done[0], done[1], int(value, 16))))
                    if done[0] == "user32.MessageBoxA":
                        box_processes.add(process)
    return [call for process, call in finished if process in box_processes]


def unix_path(windows_path):
    """A path as the program names it on Wine's drive Z: (the Linux root)."""
    path = windows_path
    if path.startswith("\\\\?\\"):
        path = path[4:]
    if path[:2].upper() == "Z:":
        path = path[2:]
    return path.replace("\\", "/")


def order_faults(calls, kit, sources, batch_flush=False, write_out="NtFlushBuffersFileEx", record_kept=True):
    """The faults of the move's order in the program's calls, what the run
    did (deletes, records of deletes, the box's text), and how its copies
    were flushed: how many were written out alone, how many flushed whole.

    The Windows layer promises, for every source it deletes: its copy
    written and its data flushed after the last write, then the copy named
    (MoveFileExW), then the target folder flushed, then (where the record
    is kept) the record of the batch's deletes written, flushed and its
    name made durable by a flush of the kit folder, then the delete
    (SetFileInformationByHandle with the DELETE disposition, or DeleteFileW).
    The record goes only once the deletes are flushed, and the kit folder
    is flushed after the last delete and the record's removal, before the
    box. A copy's data counts as flushed by FlushFileBuffers on the copy
    itself; where the batch's flush holds (batch_flush: NTFS, ReFS), also
    by a data-only write-out (the function write_out names) and a later
    full flush of any file."""
    faults = []
    handles = {}        # open handles the program opened by path
    copy_handles = {}   # open handles of copies, with their sources' names
    copies = {}         # source name -> what its copy went through
    last_read = None    # the source whose bytes were read last
    record = None       # the record of deletes now in the kit folder
    deletes_unflushed = removal_unflushed = False
    deleted, records, box = [], 0, None
    alone, whole = set(), set()

    def flushed_device():
        if not batch_flush:
            return
        for copy in copies.values():
            if copy["written_out"]:
                copy["data_flushed"] = True

    for function, arguments, value in calls:
        number = [a[0] for a in arguments]
        text = [a[1] for a in arguments]
        name = function.split(".", 1)[1]
        # A 64-bit trace shows each argument and return value as its whole
        # register, whose upper half is left over where the value has 32
        # bits (flags, a class, BOOL): those count by their lower half.
        low = [n & 0xFFFFFFFF for n in number]
        if name != "CreateFileW":
            value &= 0xFFFFFFFF
        if name == "CreateFileW" and value not in INVALID_HANDLE_VALUES:
            path = unix_path(text[0])
            handles[value] = path
            if path == os.path.join(kit, RECORD) and low[1] & 0x40000000 and low[4] in (1, 2):
                if deletes_unflushed:
                    faults.append("a record of deletes was made before the kit folder was flushed after "
                                  "the deletes of the batch before")
                record = {"written": False, "flushed": False, "durable": False}
                records += 1
        elif name == "CloseHandle":
            handles.pop(number[0], None)
            copy_handles.pop(number[0], None)
        elif name == "ReadFile" and value:
            path = handles.get(number[0], "")
            source = os.path.basename(path)
            last_read = source if os.path.dirname(path) == kit and source in sources else None
        elif name == "WriteFile" and value:
            handle = number[0]
            if handles.get(handle) == os.path.join(kit, RECORD) and record:
                record["written"], record["flushed"] = True, False
            elif handle not in handles and (handle in copy_handles or last_read):
                if handle not in copy_handles:
                    copy_handles[handle] = last_read
                    copies[last_read] = {"written": False, "written_out": False, "data_flushed": False,
                                         "named": False, "folder": None, "folder_flushed": False}
                copy = copies[copy_handles[handle]]
                copy["written"], copy["written_out"], copy["data_flushed"] = True, False, False
        elif name == write_out and value == 0:
            data_only = name != "NtFlushBuffersFileEx" or low[1] & FLUSH_FILE_DATA_ONLY
            if number[0] in copy_handles and data_only:
                copies[copy_handles[number[0]]]["written_out"] = True
                alone.add(copy_handles[number[0]])
        elif name == "FlushFileBuffers" and value:
            handle = number[0]
            path = handles.get(handle)
            if handle in copy_handles:
                copies[copy_handles[handle]]["data_flushed"] = True
                whole.add(copy_handles[handle])
            # A full flush of any file flushes the device's cache, and with
            # it every copy whose data was written out before.
            flushed_device()
            if path == os.path.join(kit, RECORD) and record and record["written"]:
                record["flushed"] = True
            for copy in copies.values():
                if copy["named"] and copy["folder"] == path:
                    copy["folder_flushed"] = True
            if path == kit:
                deletes_unflushed = removal_unflushed = False
                if record and record["flushed"]:
                    record["durable"] = True
        elif name == "MoveFileExW" and value:
            target = unix_path(text[1])
            source = os.path.basename(target)
            if source in copies:
                copy = copies[source]
                if not copy["data_flushed"]:
                    faults.append(f"{source}'s copy was named before its data was flushed")
                copy.update(named=True, folder=os.path.dirname(target), folder_flushed=False)
        elif (name == "SetFileInformationByHandle" and value and low[1] in FILE_DISPOSITION_CLASSES) or \
                (name == "DeleteFileW" and value):
            path = handles.get(number[0], "") if name == "SetFileInformationByHandle" else unix_path(text[0])
            source = os.path.basename(path)
            if path == os.path.join(kit, RECORD):
                if deletes_unflushed:
                    faults.append("the record of deletes was removed before the kit folder was flushed after "
                                  "its batch's deletes")
                record = None
                removal_unflushed = True
                continue
            if os.path.dirname(path) != kit or source not in sources:
                continue
            deleted.append(source)
            deletes_unflushed = True
            copy = copies.get(source)
            if not copy or not copy["written"]:
                faults.append(f"{source} was deleted with no copy written")
                continue
            if not copy["data_flushed"]:
                faults.append(f"{source} was deleted before its copy's data was flushed after its last write")
            if not copy["named"]:
                faults.append(f"{source} was deleted before its copy had its name")
            elif not copy["folder_flushed"]:
                faults.append(f"{source} was deleted before {copy['folder']} was flushed after its copy's name")
            if not record_kept:
                pass
            elif not record or not record["flushed"]:
                faults.append(f"{source} was deleted before the record of its batch's deletes was written and "
                              "flushed")
            elif not record["durable"]:
                faults.append(f"{source} was deleted before the kit folder was flushed after the record of "
                              "deletes was made")
        elif name == "MessageBoxA":
            if box is not None:
                faults.append("a second box was shown")
            box = text[1]
            if deletes_unflushed:
                faults.append("the box was shown before the kit folder was flushed after its deletes")
            if removal_unflushed:
                faults.append("the box was shown before the kit folder was flushed after the record of deletes "
                              "was removed")
            if record:
                faults.append("the box was shown while a record of deletes was still in the kit folder")
    if not deleted:
        faults.append("no source was deleted, so the trace shows no order")
    if box is None:
        faults.append("no box was shown")
    return faults, deleted, records, box, len(alone), len(whole)


def make_kit(folder):
    """The kit's files, each with bytes of its own, and an older file in
    INCLUDE that the first header's copy replaces."""
    os.makedirs(os.path.join(folder, "INCLUDE"))
    files = {}
    for i in range(HEADERS):
        files[f"h{i:03d}.h"] = f"/* header {i} */\n".encode() * (1 + i % 7)
    for i in range(LIBRARIES):
        files[f"l{i}.lib"] = bytes(range(256)) * (2 + i)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "INCLUDE", "h000.h"), "wb") as f:
        f.write(b"an older h000.h\n")
    return files


def run_traced(work, label, exe, env, volume=None):
    """Runs a build in a fresh kit under Wine's relay trace; returns the
    kit, its files, the exit status and the trace's path."""
    kit = os.path.realpath(os.path.join(work, re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")))
    files = make_kit(kit)
    program = os.path.join(kit, "lumenar-install.exe")
    shutil.copyfile(exe, program)
    trace = kit + ".trace"
    with open(trace, "wb") as err:
        run_env = dict(env, WINEDEBUG="-all,+relay,+pid")
        if volume:
            run_env["LUMENAR_TEST_VOLUME"] = volume
        status = subprocess.run(["wine", program], cwd=kit, env=run_env,
                                stdout=subprocess.DEVNULL, stderr=err, timeout=300).returncode
    return kit, files, status, trace


def summary(faults):
    shown = faults[:6]
    if len(faults) > len(shown):
        shown.append(f"... and {len(faults) - len(shown)} more")
    return "\n    ".join(shown)


def check_build(work, label, exe, env, expected_fault, volume=None):
    """Runs a build and checks its order; volume names the file system a
    build on a named volume meets, none for Wine's own."""
    kit, files, status, trace = run_traced(work, label, exe, env, volume)
    batch_flush = volume in ("NTFS", "ReFS")
    faults, deleted, records, box, alone, whole = order_faults(
        program_calls(trace, os.path.join(kit, "lumenar-install.exe")), kit, set(files), batch_flush=batch_flush,
        write_out="NtFlushBuffersFile" if volume else "NtFlushBuffersFileEx", record_kept=not batch_flush)
    check(f"{label}: exit status", status, 0)
    check(f"{label}: box", box, SUCCESS)
    # Everything moved: the build's fault is one only the order shows.
    for name, data in files.items():
        folder = "INCLUDE" if name.endswith(".h") else "LIB"
        with open(os.path.join(kit, folder, name), "rb") as f:
            if f.read() != data:
                failures.append(f"{label}: {folder}/{name} is not its kit file")
    check(f"{label}: kit afterwards", sorted(os.listdir(kit)), ["INCLUDE", "LIB", "lumenar-install.exe"])
    check(f"{label}: sources deleted", sorted(deleted), sorted(files))
    # Two batches of headers and one of libraries, each with its record
    # where the record is kept.
    check(f"{label}: records of deletes", records, 0 if batch_flush else 3)
    # The path the copies took: on NTFS and ReFS each written out alone,
    # elsewhere each flushed whole.
    check(f"{label}: copies written out alone", alone, len(files) if batch_flush else 0)
    check(f"{label}: copies flushed whole", whole, 0 if batch_flush else len(files))
    if expected_fault is None:
        if faults:
            failures.append(f"{label}: the order has faults:\n    " + summary(faults))
    elif not any(expected_fault in fault for fault in faults):
        failures.append(f"{label}: the check did not see the fault ({expected_fault!r}); it found:\n    "
                        + (summary(faults) or "nothing"))
    else:
        print(f"wine order test: {label}: caught as expected:\n    " + summary(faults))
    if not failures:
        os.remove(trace)


def main():
    builds = [os.path.realpath(arg) for arg in sys.argv[1:5]]
    if len(builds) != 4:
        sys.exit(__doc__)
    missing = [tool for tool in ("wine", "wineboot", "wineserver") if not shutil.which(tool)]
    if missing:
        why = "needs " + ", ".join(missing) + " (Debian package wine)"
        if os.environ.get("CI") == "true":
            print("wine order test: cannot run under CI:", why)
            sys.exit(1)
        print("wine order test: SKIPPED:", why)
        sys.exit(77)
    work = tempfile.mkdtemp(prefix="lumenar-order-")
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d")
    try:
        made = subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=300)
        if made.returncode != 0:
            failures.append(f"wineboot -i failed ({made.returncode}) in a prefix of the test's own")
        else:
            check_build(work, "program", builds[0], env, None)
            check_build(work, "without the names' flush", builds[1], env, "was flushed after its copy's name")
            check_build(work, "without the kit folder's last flush", builds[2], env,
                        "the box was shown before the kit folder was flushed")
            check_build(work, "on NTFS", builds[3], env, None, "NTFS")
            check_build(work, "on FAT32", builds[3], env, None, "FAT32")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=120)
        shutil.rmtree(env["WINEPREFIX"], ignore_errors=True)
        if failures:
            print("wine order test: kits and traces kept in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    finish("wine order test")


main()
