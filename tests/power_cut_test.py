#!/usr/bin/env python3
"""The installer and a power cut: nothing lost, no partial file under a final
name, and a success that still holds when the machine goes down right after
the box.

  power_cut_test.py PROGRAM

A power cut is made honestly: the kit lies on ext4 in an image file attached
to a loop device with direct I/O, so the image holds exactly what reached
the "disk", and none of what the kernel still keeps in memory. The program
is stopped (strace delivers SIGSTOP) right after chosen steps of its move,
found in the system-call log of a whole run, and the test waits past
ext4's journal commit (5 s), as a machine that runs on for a while before
the cut would; or it runs to its end, and the test goes on at once, since
the box's word must hold the moment it is given. Then it copies
the image as it is,
replays its journal with e2fsck and mounts the copy read-only. What the copy
holds is what a machine switched off at that moment would find.

Checked on the copy: every kit file's bytes are whole somewhere (kit folder,
INCLUDE or LIB); every file under a kit name in INCLUDE or LIB holds either
the whole new copy or, for a target that was there before, the whole older
file; and after a run that reported success, everything is in INCLUDE and
LIB and nothing is left in the kit folder.

Needs root, loop devices with direct I/O, e2fsprogs and strace. Where that cannot
be had it says so: under CI=true it fails, elsewhere it is skipped (77).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from strace_stop import start_held

SKIP = 77
JOURNAL_COMMIT_WAIT = 6.5  # ext4 commits its journal every 5 s by default
HEADERS, HEADER_SIZE = 1000, 8 * 1024
LIBRARIES, LIBRARY_SIZE = 5, 1024 * 1024
OLDER = 3  # headers that replace an older file already in INCLUDE

program = os.path.realpath(sys.argv[1])
failures = []


def cannot_run(why):
    if os.environ.get("CI") == "true":
        print(f"power cut test: cannot run under CI: {why}")
        sys.exit(1)
    print(f"power cut test: skipped: {why}")
    sys.exit(SKIP)


def run(*command, check=True):
    return subprocess.run(command, check=check, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def contents(index, size):
    """Bytes that tell every file and every offset apart, so that a file cut
    short or holding another's blocks never passes for whole."""
    line = f"file {index:05d} ".encode()
    return (line * (size // len(line) + 1))[:size]


def kit_files():
    files = {f"h{i:04d}.h": contents(i, HEADER_SIZE) for i in range(HEADERS)}
    for i in range(LIBRARIES):
        files[f"lib{i}.lib"] = contents(HEADERS + i, LIBRARY_SIZE)
    return files


def older_files():
    return {f"h{i:04d}.h": b"an older header " * 64 for i in range(OLDER)}


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class Disk:
    """An ext4 image on a loop device with direct I/O, mounted at mnt."""

    def __init__(self, work):
        self.image = os.path.join(work, "image")
        self.mnt = os.path.join(work, "mnt")
        os.makedirs(self.mnt, exist_ok=True)
        with open(self.image, "wb") as f:
            f.truncate(160 * 1024 * 1024)
        run("mkfs.ext4", "-q", "-F", self.image)
        self.loop = run("losetup", "--direct-io=on", "--show", "-f", self.image).stdout.decode().strip()
        run("mount", "-t", "ext4", self.loop, self.mnt)

    def close(self):
        run("umount", self.mnt, check=False)
        run("losetup", "-d", self.loop, check=False)


def make_kit(disk):
    kit = os.path.join(disk.mnt, "kit")
    os.makedirs(os.path.join(kit, "INCLUDE"))
    for name, data in kit_files().items():
        with open(os.path.join(kit, name), "wb") as f:
            f.write(data)
    for name, data in older_files().items():
        with open(os.path.join(kit, "INCLUDE", name), "wb") as f:
            f.write(data)
    with open(os.path.join(kit, "readme.txt"), "wb") as f:
        f.write(b"stays")
    # The kit itself is on the disk before the run, as an unpacked kit a
    # while later would be.
    run("sync", "-f", kit)
    return kit


def headless():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def start(kit, strace=()):
    command = ["strace", "-f", "-qq", *strace, program] if strace else [program]
    return subprocess.Popen(command, cwd=kit, env=headless(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def logged_calls(log):
    """The finished calls of an strace log, as (name, line)."""
    calls = []
    with open(log) as lines:
        for line in lines:
            words = line.split(None, 1)
            if len(words) < 2 or words[1].startswith(("---", "+++")) or "(" not in words[1]:
                continue
            calls.append((words[1].split("(", 1)[0], words[1]))
    return calls


def succeeded(line):
    return line.rstrip().endswith("= 0")


def final_name(name, line):
    """The kit file whose copy the call names, or None."""
    if name not in ("link", "linkat", "rename", "renameat", "renameat2") or not succeeded(line):
        return None
    target = line.rsplit('"', 2)[-2] if line.count('"') >= 2 else ""
    folder, _, file = target.rpartition("/")
    # A name given relative to its folder's descriptor: strace -y shows the
    # descriptor's path as <path> just before the name.
    if not folder:
        before = line.rsplit('"', 3)[1] if line.count('"') >= 4 else line.split('"', 1)[0]
        opened = before.rstrip(", ").rsplit("<", 1)
        folder = opened[1].rstrip(">") if len(opened) == 2 else ""
    if os.path.basename(folder) in ("INCLUDE", "LIB") and not file.startswith(".lumenar-"):
        return file
    return None


def source_deleted(name, line):
    if name != "unlink" or not succeeded(line):
        return None
    path = line.split('"')[1]
    return path if "/" not in path and path in kit_files() else None


def steps(calls):
    """The steps a run is stopped after: (what, call, when), when counting
    the calls of that name from the program's start."""
    names = [i for i, (name, line) in enumerate(calls) if final_name(name, line)]
    deletes = [i for i, (name, line) in enumerate(calls) if source_deleted(name, line)]
    flushes = [i for i, (name, _) in enumerate(calls) if name in ("fsync", "fdatasync", "syncfs", "sync_file_range")]
    chosen = [
        ("after the first batch's flush of its copies", next(i for i in flushes if i < names[0])),
        ("between the names of a batch", names[len(names) // 2]),
        ("between the deletes of a batch", deletes[len(deletes) // 3]),
        ("after the last delete", deletes[-1]),
    ]
    found = []
    for what, index in chosen:
        name = calls[index][0]
        found.append((what, name, sum(1 for other, _ in calls[: index + 1] if other == name)))
    return found


def cut_power(disk, work, what):
    """The copy of the image as it is now, its journal replayed, mounted
    read-only; returns the kit folder in it and a clean-up."""
    snapshot = os.path.join(work, "snapshot")
    shutil.copyfile(disk.image, snapshot)
    fsck = run("e2fsck", "-fy", snapshot, check=False)
    if fsck.returncode >= 4:
        failures.append(f"{what}: e2fsck could not mend the image: {fsck.stdout.decode()[-400:]}")
    seen = os.path.join(work, "seen")
    os.makedirs(seen, exist_ok=True)
    run("mount", "-o", "ro,loop", snapshot, seen)

    def done():
        run("umount", seen, check=False)
        os.remove(snapshot)

    return os.path.join(seen, "kit"), done


def check_after_cut(kit, what, installed):
    lost = partial = 0
    older = older_files()
    for name, data in kit_files().items():
        folder = "LIB" if name.endswith(".lib") else "INCLUDE"
        source = read(os.path.join(kit, name))
        target = read(os.path.join(kit, folder, name))
        if source is not None and source != data:
            failures.append(f"{what}: the kit's {name} is not whole ({len(source)} bytes)")
        if target is not None and target != data and target != older.get(name):
            partial += 1
            if partial <= 3:
                failures.append(f"{what}: {folder}/{name} holds {len(target)} bytes that are neither copy")
        if source != data and target != data:
            lost += 1
            if lost <= 3:
                failures.append(f"{what}: {name} is whole nowhere")
        if installed and (source is not None or target != data):
            failures.append(f"{what}: reported installed, but {name} is not in {folder} alone")
    if lost or partial:
        failures.append(f"{what}: {lost} files lost, {partial} partial or empty under a final name")
    if read(os.path.join(kit, "readme.txt")) != b"stays":
        failures.append(f"{what}: readme.txt is gone")


def main():
    # Ended from outside (ctest's time limit), the test still unmounts and
    # detaches what it made.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("power cut test: ended from outside"))
    if os.geteuid() != 0:
        cannot_run("needs root for loop devices and mounts")
    for tool in ("losetup", "mkfs.ext4", "e2fsck", "mount", "strace"):
        if not shutil.which(tool):
            cannot_run(f"needs {tool}")
    base = "/var/tmp" if os.path.isdir("/var/tmp") else None
    work = tempfile.mkdtemp(prefix="lumenar-power-", dir=base)
    try:
        # A whole run, then the power cut: the box's word must hold.
        disk = Disk(work)
        try:
            kit = make_kit(disk)
            began = time.monotonic()
            log = os.path.join(work, "calls")
            process = start(kit, ("-y", "-o", log, "-e", "trace=%desc,%file"))
            output, _ = process.communicate(timeout=300)
            duration = time.monotonic() - began
            if process.returncode != 0:
                failures.append(f"the whole run failed ({process.returncode}): {output.decode()[:300]}")
            # At once: when the box shows, the user may switch off.
            seen, done = cut_power(disk, work, "after the box")
            check_after_cut(seen, "after the box", installed=process.returncode == 0)
            done()
        finally:
            disk.close()
            os.remove(disk.image)
        calls = logged_calls(log)
        os.remove(log)

        # Power cuts in the middle of runs, each stopped after a step.
        for step, call, when in steps(calls):
            what = f"stopped {step} ({call} {when})"
            disk = Disk(work)
            try:
                kit = make_kit(disk)
                process, pid = start_held([program], call, when, cwd=kit, env=headless(),
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if pid is None:
                    failures.append(f"{what}: the run ended before the step: {process.communicate()[0].decode()[:300]}")
                    continue
                time.sleep(JOURNAL_COMMIT_WAIT)
                seen, done = cut_power(disk, work, what)
                print(f"power cut test: {what}: {len(os.listdir(seen))} names in the kit folder")
                check_after_cut(seen, what, installed=False)
                done()
                os.kill(pid, signal.SIGKILL)
                process.communicate()
            finally:
                disk.close()
                os.remove(disk.image)
    finally:
        # Whatever is still mounted or attached below the work folder.
        with open("/proc/mounts") as mounts:
            points = [line.split()[1] for line in mounts if line.split()[1].startswith(work + "/")]
        for point in sorted(points, reverse=True):
            run("umount", "-l", point, check=False)
        for image in ("image", "snapshot"):
            path = os.path.join(work, image)
            attached = run("losetup", "-j", path, "-O", "NAME", "-n", check=False).stdout.decode().split()
            for loop in attached:
                run("losetup", "-d", loop, check=False)
        shutil.rmtree(work, ignore_errors=True)

    print(f"power cut test: a whole run took {duration:.2f} s")
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


main()
