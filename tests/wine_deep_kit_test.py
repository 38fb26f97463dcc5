#!/usr/bin/env python3
"""lumenar-install.exe under Wine in deep kit folders, and in one whose
subfolders cannot be made.

  wine_deep_kit_test.py PROGRAM.exe      (WINEPREFIX names a prepared prefix)

A kit folder of 253 characters is past the 248 at which CreateDirectoryA
stops, and 258 is the deepest current directory Wine gives a program; in
it a kit file whose target path is 511 characters (the program's limit)
moves, one of 512 stays. A kit folder on a read-only
file system (a tmpfs mounted read-only, so the test needs root) gets no
INCLUDE nor LIB: the report says that once for each folder, not once for
each file. Each run's text, read from Wine's relay trace of MessageBoxA,
is checked, and so are the folders afterwards.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from wine_trace import check, failures, finish, read, unescape, write

program = os.path.realpath(sys.argv[1])
if not os.environ.get("WINEPREFIX"):
    sys.exit("wine deep kit test: WINEPREFIX must name a prepared Wine prefix")
SUCCESS = b"Lumenar successfully installed!"
HEAD = b"Lumenar was not installed completely: "


def run(folder):
    """Runs the program from folder; returns its exit status and box text."""
    env = dict(os.environ, WINEDEBUG="-all,+relay")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run(["wine", program], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=300)
    calls = [line for line in result.stderr.split(b"\n") if b"Call user32.MessageBoxA(" in line]
    if len(calls) != 1:
        failures.append(f"in {folder}: {len(calls)} MessageBoxA calls, wanted 1")
        return result.returncode, None
    return result.returncode, unescape(re.findall(rb'"((?:[^"\\]|\\.)*)"', calls[0])[0])


def windows_length(path):
    """Wine shows a Linux path as drive Z: with backslashes."""
    return len("Z:") + len(os.path.realpath(path))


def deep_folder(base, length):
    """A folder under base whose Windows path has exactly length characters."""
    path = os.path.realpath(base)
    while windows_length(path) < length:
        room = length - windows_length(path) - 1
        path = os.path.join(path, "d" * (min(room, 200) if room - min(room, 200) != 1 else 150))
    os.makedirs(path)
    assert windows_length(path) == length, path
    return path


work = tempfile.mkdtemp(prefix="deep-")
mounted = None
skipped = None
try:
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ",
                    "/d", "user32.MessageBoxA", "/f"], env=dict(os.environ, WINEDEBUG="-all"),
                   stdout=subprocess.DEVNULL, check=True)

    # 1. Deep kit folders: everything moves. At 258 the target paths
    # reach the limit: 511 characters move, 512 are too long.
    for length in (253, 258):
        kit = deep_folder(os.path.join(work, f"deep{length}"), length)
        moved = {"a.h": "INCLUDE", "b.h": "INCLUDE", "c.lib": "LIB"}
        too_long = []
        if length == 258:
            for subfolder, extension in (("INCLUDE", ".h"), ("LIB", ".lib")):
                room = 511 - length - len("\\" + subfolder + "\\")
                moved["n" * (room - len(extension)) + extension] = subfolder
                too_long.append("m" * (room + 1 - len(extension)) + extension)
        for name in list(moved) + too_long:
            write(os.path.join(kit, name), ("the kit's " + name).encode())
        status, text = run(kit)
        if too_long:
            check(f"{length}: exit status", status, 1)
            # Wine's trace cuts a long text, so only its first line is
            # read; the folders tell which files stayed.
            check(f"{length}: first line", (text or b"").split(b"\n")[0], HEAD + b"2 files could not be moved.")
        else:
            check(f"{length}: exit status", status, 0)
            check(f"{length}: text", text, SUCCESS)
        for name, subfolder in moved.items():
            check(f"{length}: {name[:12]} moved", read(os.path.join(kit, subfolder, name)),
                  ("the kit's " + name).encode())
            check(f"{length}: {name[:12]} gone from the kit", os.path.exists(os.path.join(kit, name)), False)
        for name in too_long:
            check(f"{length}: {name[:12]} kept", read(os.path.join(kit, name)), ("the kit's " + name).encode())

    # 2. Subfolders that cannot be made: said once for each, files kept.
    kit = os.path.join(work, "read-only")
    os.mkdir(kit)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", kit], stderr=subprocess.DEVNULL).returncode:
        why = "the read-only kit needs root, for a tmpfs mount"
        if os.environ.get("CI") == "true":
            failures.append("cannot run under CI: " + why)
        else:
            skipped = why
    else:
        mounted = kit
        kit_files = ["a.h", "b.h", "c.lib"]
        for name in kit_files:
            write(os.path.join(kit, name), ("the kit's " + name).encode())
        subprocess.run(["mount", "-o", "remount,ro", kit], check=True)
        status, text = run(kit)
        check("read-only: exit status", status, 1)
        lines = (text or b"").split(b"\n")
        pattern = rb"the folder %s could not be made \([^()]+\), so the %d files? for it stayed in the kit folder\."
        check("read-only: lines", len(lines), 2)
        check("read-only: INCLUDE once", bool(re.fullmatch(HEAD + pattern % (b"INCLUDE", 2), lines[0])), True)
        check("read-only: LIB once", len(lines) > 1 and bool(re.fullmatch(b"Also, " + pattern % (b"LIB", 1), lines[1])),
              True)
        check("read-only: kit afterwards", sorted(os.listdir(kit)), sorted(kit_files))
        if failures:
            print("wine deep kit test: read-only report:", text)
finally:
    subprocess.run(["wineserver", "-w"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    if mounted:
        subprocess.run(["umount", mounted])
    shutil.rmtree(work, ignore_errors=True)

finish("wine deep kit test", skipped and f"the read-only kit: {skipped}")
