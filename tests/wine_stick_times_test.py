#!/usr/bin/env python3
"""Copies keep their sources' last-write times on FAT32 and exFAT sticks
under Wine.

  wine_stick_times_test.py PROGRAM.exe      (WINEPREFIX names a prepared prefix)

A kit on a FAT32 image (fusefat) and on an exFAT image (exfat-fuse) holds a
header and a library with old times; the program moves them, and each copy
must carry its source's last-write time. Those FUSE drivers leave a file's
times as they were when asked to set the last-write time alone (Wine's
SetFileTime with no access time is futimens with UTIME_OMIT for it), so a
copy that sets only that carries the time it was written.

Mounting the images needs root, /dev/fuse, mkfs.vfat, fusefat, mkfs.exfat,
mount.exfat-fuse and losetup; without them the test is skipped (77), and
fails under CI=true.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from wine_trace import check, failures, finish, write

# Even seconds, which FAT's two-second times hold, far from the time of any
# run; the access time differs from the write time.
WRITTEN = 981173106  # 2001-02-03 04:05:06 UTC
ACCESSED = WRITTEN + 86400 * 30
FILES = {"core.h": ("INCLUDE", b"/* core */\n" * 40), "core.lib": ("LIB", bytes(range(256)) * 64)}
UNCACHED = "attr_timeout=0,entry_timeout=0,negative_timeout=0"


def run(command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def missing_needs():
    if os.geteuid() != 0:
        return "mounting an image needs root"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "no /dev/fuse here"
    tools = ["wine", "wineserver", "mkfs.vfat", "fusefat", "mkfs.exfat", "mount.exfat-fuse", "losetup"]
    missing = [tool for tool in tools if not shutil.which(tool)]
    return "needs " + ", ".join(missing) if missing else None


def mount(kind, image, where, unmount):
    """Makes and mounts a 64 MB image of the kind; adds its clean-up to
    unmount. Empty on success, else why not."""
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    if kind == "FAT32":
        if not run(["mkfs.vfat", "-F", "32", image]):
            return "mkfs.vfat failed"
        if not run(["fusefat", "-o", "rw+," + UNCACHED, image, where]):
            return "fusefat could not mount the image"
        unmount.append(["fusermount", "-u", where])
        return ""
    if not run(["mkfs.exfat", image]):
        return "mkfs.exfat failed"
    found = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
    device = found.stdout.strip()
    if found.returncode != 0 or not device:
        return "no loop device could be attached"
    unmount.append(["losetup", "-d", device])
    if not run(["mount.exfat-fuse", "-o", UNCACHED, device, where]):
        return "exfat-fuse could not mount the image"
    unmount.insert(0, ["umount", where])
    return ""


def stick_case(kind, program, work, env):
    where = os.path.join(work, kind)
    os.makedirs(where)
    unmount = []
    try:
        why = mount(kind, os.path.join(work, kind + ".img"), where, unmount)
        if why:
            return why
        kit = os.path.join(where, "kit")
        os.makedirs(kit)
        shutil.copyfile(program, os.path.join(kit, "lumenar-install.exe"))
        for name, (_, data) in FILES.items():
            write(os.path.join(kit, name), data)
            os.utime(os.path.join(kit, name), (ACCESSED, WRITTEN))
        status = subprocess.run(["wine", os.path.join(kit, "lumenar-install.exe")], cwd=kit, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300).returncode
        check(f"{kind}: exit status", status, 0)
        for name, (folder, data) in FILES.items():
            copy = os.path.join(kit, folder, name)
            check(f"{kind}: {name} left in the kit", os.path.exists(os.path.join(kit, name)), False)
            if not os.path.exists(copy):
                failures.append(f"{kind}: {folder}/{name} is missing")
                continue
            with open(copy, "rb") as f:
                check(f"{kind}: {folder}/{name}'s bytes", f.read() == data, True)
            check(f"{kind}: {folder}/{name}'s last-write time", int(os.stat(copy).st_mtime), WRITTEN)
        return ""
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
        for command in unmount:
            run(command)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.realpath(sys.argv[1])
    why = missing_needs()
    if why:
        if os.environ.get("CI") == "true":
            print("wine stick times test: cannot run under CI:", why)
            sys.exit(1)
        print("wine stick times test: SKIPPED:", why)
        sys.exit(77)
    env = {key: value for key, value in os.environ.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d")
    work = tempfile.mkdtemp(prefix="lumenar-stick-times-")
    skipped = []
    try:
        for kind in ("FAT32", "exFAT"):
            why = stick_case(kind, program, work, env)
            if why and os.environ.get("CI") == "true":
                failures.append(f"{kind}: cannot run under CI: {why}")
            elif why:
                skipped.append(f"{kind}: {why}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    finish("wine stick times test", "; ".join(skipped))


main()
