#!/usr/bin/env python3
"""lumenar-install.exe under Wine with names in any script, and the traps of a
code page that lacks characters.

  wine_names_test.py PROGRAM.exe      (WINEPREFIX names a prepared prefix)

The program runs three ways: as built (its manifest sets the UTF-8 code
page, which Wine 8 honours, as does Windows 10 1903 and later); as a copy
whose manifest lacks that setting, which runs in Wine's Western code page
(1252), as the program does on older Windows; and that copy in Japanese
Shift JIS (932), a double-byte code page. Each run's exit status, and the
text and title it passed to MessageBoxA, read from Wine's relay trace, are
checked, and so are the folders afterwards: names and bytes.

Where Wine differs from Windows: a Linux file name may hold a backslash, a
colon or a question mark, and Wine hands such a name to the program as it
is; Windows file names never hold them. The test uses that to try the
mover's refusal of such names for real.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from wine_trace import check, failures, finish, read, unescape, write

program = os.path.realpath(sys.argv[1])
prefix = os.environ.get("WINEPREFIX")
if not prefix:
    sys.exit("wine names test: WINEPREFIX must name a prepared Wine prefix")
drive_c = os.path.join(prefix, "drive_c")

SUCCESS = b"Lumenar successfully installed!"
UNUSABLE = b"Lumenar could not be installed: the current directory cannot be used."


def run(folder, exe, extra_env=None):
    """Runs exe in folder; returns exit status, text and title of the box."""
    env = dict(os.environ, WINEDEBUG="-all,+relay")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update(extra_env or {})
    result = subprocess.run(["wine", exe], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=300)
    calls = [line for line in result.stderr.split(b"\n") if b"Call user32.MessageBoxA(" in line]
    if len(calls) != 1:
        failures.append(f"{exe} in {folder}: {len(calls)} MessageBoxA calls, wanted 1")
        return result.returncode, None, None
    strings = re.findall(rb'"((?:[^"\\]|\\.)*)"', calls[0])
    return result.returncode, unescape(strings[0]), unescape(strings[1])


def failure_report(text):
    """The first line and the set of names of a "could not be moved" report:
    each line names a file, then ": " and the reason (Windows names hold no
    colon)."""
    lines = (text or b"").split(b"\n")
    return lines[0], {line.split(b": ", 1)[0] for line in lines[1:] if b": " in line}


def files(folder):
    return sorted(name for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name)))


def folder(name):
    path = tempfile.mkdtemp(prefix=name + "-", dir=work)
    return path


def with_program(kit, name="lumenar-install.exe", exe=program):
    shutil.copyfile(exe, os.path.join(kit, name))
    return "./" + name


# Cyrillic, Chinese, Greek, accents and an emoji, with the folder each belongs in.
SCRIPT_FILES = {
    "заголовок.h": "INCLUDE", "头文件.h": "INCLUDE", "κεφαλίδα.h": "INCLUDE",
    "café-naïve-Ångström.h": "INCLUDE", "😀-smile.h": "INCLUDE",
    "библиотека.lib": "LIB", "库.lib": "LIB", "📚.lib": "LIB",
}
UNICODE_FOLDER = "Иван 中文 Ελληνικά é😀"

work = tempfile.mkdtemp(prefix="names-", dir=drive_c)
try:
    # One server for every run, and Wine's services (started by the first
    # wine of a server's session) started here, by a call whose standard
    # error is not the pipe a run's trace is read from: each run's pipe then
    # closes when its program ends. Without them each run waited for the
    # server's session to end, its services with it, some seconds a run.
    subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    # Trace only the one call, so the trace stays short.
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", "RelayInclude", "/t", "REG_SZ",
                    "/d", "user32.MessageBoxA", "/f"], env=dict(os.environ, WINEDEBUG="-all"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    # The copy without the UTF-8 setting: the element's name is changed in
    # place, so the manifest stays well-formed and every other setting holds.
    legacy = os.path.join(work, "lumenar-install-legacy.exe")
    with open(program, "rb") as f:
        image = f.read()
    check("the program's manifest sets the code page", image.count(b"activeCodePage"), 2)
    write(legacy, image.replace(b"activeCodePage", b"activeCodePagX"))

    # Shift JIS, with Linux file names still read as UTF-8: a locale of the
    # test's own, since the machine may have none but C.
    locales = os.path.join(work, "locales")
    os.mkdir(locales)
    made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", os.path.join(locales, "ja_JP.UTF-8")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if made.returncode != 0 and not os.path.isdir(os.path.join(locales, "ja_JP.UTF-8")):
        failures.append("localedef could not make ja_JP.UTF-8 (Debian package locales): "
                        + made.stderr.decode(errors="replace"))
    japanese = {"LOCPATH": locales, "LC_ALL": "ja_JP.UTF-8"}

    # 1. UTF-8: a kit named in many scripts, in a folder named so too,
    # installs whole; the title is cut before a whole character.
    parent = os.path.join(work, UNICODE_FOLDER)
    os.mkdir(parent)
    kit = tempfile.mkdtemp(prefix="kit-", dir=parent)
    for name in SCRIPT_FILES:
        write(os.path.join(kit, name), ("bytes of " + name).encode())
    write(os.path.join(kit, "читай.txt"), b"stays")
    status, text, caption = run(kit, with_program(kit))
    check("scripts: exit status", status, 0)
    check("scripts: text", text, SUCCESS)
    check("scripts: title", caption, b"lumenar-install.exe")
    for name, subfolder in SCRIPT_FILES.items():
        check(f"scripts: {name}", read(os.path.join(kit, subfolder, name)), ("bytes of " + name).encode())
    check("scripts: kit afterwards", files(kit), ["lumenar-install.exe", "читай.txt"])
    long_name = "x" + "ж" * 20 + ".exe"
    status, text, caption = run(kit, with_program(kit, long_name))
    check("long title: exit status", status, 0)
    check("long title: title", caption, ("x" + "ж" * 15).encode())

    # 2. UTF-8: "..＼v.h" (a fullwidth backslash) is a name of its own, not
    # the parent folder's v.h.
    outer = folder("fullwidth")
    kit = os.path.join(outer, "kit")
    os.mkdir(kit)
    write(os.path.join(outer, "v.h"), b"the parent's own")
    write(os.path.join(kit, "v.h"), b"the kit's v.h")
    write(os.path.join(kit, "..＼v.h"), b"the fullwidth one")
    status, text, caption = run(kit, with_program(kit))
    check("fullwidth: exit status", status, 0)
    check("fullwidth: text", text, SUCCESS)
    check("fullwidth: parent's v.h", read(os.path.join(outer, "v.h")), b"the parent's own")
    check("fullwidth: kit's v.h", read(os.path.join(kit, "INCLUDE", "v.h")), b"the kit's v.h")
    check("fullwidth: its own name", read(os.path.join(kit, "INCLUDE", "..＼v.h")), b"the fullwidth one")

    # 3. UTF-8: "Łódź-kit" is not its best fit "Lodz-kit" (nor "Lódz-kit").
    outer = folder("best-fit")
    siblings = ["Lodz-kit", "Lódz-kit"]
    for sibling in siblings:
        os.mkdir(os.path.join(outer, sibling))
        write(os.path.join(outer, sibling, "sibling.h"), b"the sibling's")
    kit = os.path.join(outer, "Łódź-kit")
    os.mkdir(kit)
    write(os.path.join(kit, "kit.h"), b"the kit's")
    status, text, caption = run(kit, with_program(kit))
    check("best fit: exit status", status, 0)
    check("best fit: text", text, SUCCESS)
    check("best fit: kit's header", read(os.path.join(kit, "INCLUDE", "kit.h")), b"the kit's")
    for sibling in siblings:
        check(f"best fit: {sibling} untouched", sorted(os.listdir(os.path.join(outer, sibling))), ["sibling.h"])

    # 4. Names matched only through their short aliases stay.
    kit = folder("aliases")
    for name in ["notes.library", "x.libs", "core.lib"]:
        write(os.path.join(kit, name), name.encode())
    status, text, caption = run(kit, with_program(kit))
    check("aliases: exit status", status, 0)
    check("aliases: kit afterwards", files(kit), ["lumenar-install.exe", "notes.library", "x.libs"])
    check("aliases: LIB", files(os.path.join(kit, "LIB")), ["core.lib"])

    # 5. Names no Windows file has, handed over by Wine from Linux as they
    # are: a backslash would name the parent's v.h, a colon another place on
    # the drive. They are reported and neither copied nor deleted.
    outer = folder("separators")
    kit = os.path.join(outer, "kit")
    os.mkdir(kit)
    write(os.path.join(outer, "v.h"), b"the parent's own")
    raw_names = ["..\\v.h", "c:v.h", "q?v.h"]
    for name in raw_names + ["v.h"]:
        write(os.path.join(kit, name), ("the kit's " + name).encode())
    status, text, caption = run(kit, with_program(kit))
    check("separators: exit status", status, 1)
    check("separators: report", failure_report(text),
          (b"Lumenar was not installed completely: 3 files could not be moved.",
           # The report writes a backslash in a name doubled.
           {name.replace("\\", "\\\\").encode() for name in raw_names}))
    check("separators: parent's v.h", read(os.path.join(outer, "v.h")), b"the parent's own")
    check("separators: parent folder", sorted(os.listdir(outer)), ["kit", "v.h"])
    for name in raw_names:
        check(f"separators: {name} kept", read(os.path.join(kit, name)), ("the kit's " + name).encode())
    check("separators: INCLUDE", files(os.path.join(kit, "INCLUDE")), ["v.h"])

    # 5b. A Linux name whose bytes are not UTF-8 reaches Windows with U+FFFD
    # in place of each byte, a name that leads elsewhere: it is reported
    # for its name and nothing is made for it. A name that holds U+FFFD
    # itself is a name like any other, and moves.
    kit = folder("not-utf8")
    raw = b"\xff\xfe.h"
    write(os.path.join(os.fsencode(kit), raw), b"the kit's ff fe")
    write(os.path.join(kit, "\ufffd.h"), b"the kit's own U+FFFD")
    status, text, caption = run(kit, with_program(kit))
    check("not utf-8: exit status", status, 1)
    check("not utf-8: report", text,
          b"Lumenar was not installed completely: 1 file could not be moved.\n"
          b"??.h: its name does not come whole through this system's code page")
    check("not utf-8: source kept", read(os.path.join(os.fsencode(kit), raw)), b"the kit's ff fe")
    check("not utf-8: INCLUDE", files(os.path.join(kit, "INCLUDE")), ["\ufffd.h"])
    check("not utf-8: U+FFFD moved", read(os.path.join(kit, "INCLUDE", "\ufffd.h")), b"the kit's own U+FFFD")

    # 5c. Names Windows keeps for devices, which Linux names may be, are
    # reported for what they are and stay; names that only look like them
    # move. A few a run, as Wine's trace cuts a long text.
    device_kits = [["con.h", "aux.lib", "NUL.h"], ["prn.tar.h", "COM9.lib", "lpt1.h"], ["CONIN$.h", "conout$.lib"],
                   ["con..h", "nul  .h"]]
    lookalikes = {"console.h": "INCLUDE", "com10.h": "INCLUDE", "lpt.lib": "LIB", "xnul.h": "INCLUDE",
                  "con_.lib": "LIB"}
    for devices in device_kits:
        kit = folder("devices")
        extra = lookalikes if devices is device_kits[0] else {}
        for name in devices + list(extra):
            write(os.path.join(kit, name), ("the kit's " + name).encode())
        status, text, caption = run(kit, with_program(kit))
        check(f"devices {devices}: exit status", status, 1)
        check(f"devices {devices}: report", failure_report(text),
              (f"Lumenar was not installed completely: {len(devices)} files could not be moved.".encode(),
               {name.encode() for name in devices}))
        check(f"devices {devices}: reasons", [line.split(b": ", 1)[1] for line in (text or b"").split(b"\n")[1:]],
              [b"its name is one that Windows keeps for a device"] * len(devices))
        for name in devices:
            check(f"devices: {name} kept", read(os.path.join(kit, name)), ("the kit's " + name).encode())
        for name, subfolder in extra.items():
            check(f"devices: {name} moved", read(os.path.join(kit, subfolder, name)), ("the kit's " + name).encode())

    # 6. The Windows folder and the system folders are refused.
    for system_folder in ["windows", "windows/system32", "windows/syswow64"]:
        path = os.path.join(drive_c, system_folder)
        if not os.path.isdir(path):
            continue
        before = sorted(os.listdir(path))
        status, text, caption = run(path, program)
        check(f"{system_folder}: exit status", status, 1)
        check(f"{system_folder}: text", text, UNUSABLE)
        check(f"{system_folder}: what it made", sorted(set(os.listdir(path)) - set(before)), [])

    # 7. Western code page: a kit folder whose path the code page lacks is
    # refused, and so is "Łódź-kit" beside its best fits; nothing is touched.
    parent = os.path.join(work, UNICODE_FOLDER)
    kit = tempfile.mkdtemp(prefix="kit-", dir=parent)
    write(os.path.join(kit, "a.h"), b"header")
    status, text, caption = run(kit, with_program(kit, exe=legacy))
    check("legacy scripts folder: exit status", status, 1)
    check("legacy scripts folder: text", text, UNUSABLE)
    check("legacy scripts folder: kit afterwards", sorted(os.listdir(kit)), ["a.h", "lumenar-install.exe"])
    outer = folder("legacy-best-fit")
    for sibling in siblings:
        os.mkdir(os.path.join(outer, sibling))
        write(os.path.join(outer, sibling, "sibling.h"), b"the sibling's")
    kit = os.path.join(outer, "Łódź-kit")
    os.mkdir(kit)
    write(os.path.join(kit, "kit.h"), b"the kit's")
    status, text, caption = run(kit, with_program(kit, exe=legacy))
    check("legacy best fit: exit status", status, 1)
    check("legacy best fit: text", text, UNUSABLE)
    check("legacy best fit: kit afterwards", sorted(os.listdir(kit)), ["kit.h", "lumenar-install.exe"])
    for sibling in siblings:
        check(f"legacy best fit: {sibling} untouched", sorted(os.listdir(os.path.join(outer, sibling))),
              ["sibling.h"])

    # 8. Western code page: names it lacks are reported, with '?' for what
    # is missing, and stay; "..＼v.h" is not taken for the parent's v.h.
    outer = folder("legacy-names")
    kit = os.path.join(outer, "kit")
    os.mkdir(kit)
    write(os.path.join(outer, "v.h"), b"the parent's own")
    kit_files = {"v.h": "INCLUDE", "café.h": "INCLUDE", "..＼v.h": "", "заголовок.h": ""}
    for name in kit_files:
        write(os.path.join(kit, name), ("the kit's " + name).encode())
    status, text, caption = run(kit, with_program(kit, exe=legacy))
    check("legacy names: exit status", status, 1)
    check("legacy names: report", failure_report(text),
          (b"Lumenar was not installed completely: 2 files could not be moved.", {b"..?v.h", b"?????????.h"}))
    check("legacy names: parent folder", sorted(os.listdir(outer)), ["kit", "v.h"])
    check("legacy names: parent's v.h", read(os.path.join(outer, "v.h")), b"the parent's own")
    for name, subfolder in kit_files.items():
        check(f"legacy names: {name}", read(os.path.join(kit, subfolder, name)), ("the kit's " + name).encode())

    # 9. Shift JIS: "ソ" ends in a backslash's byte (0x83 0x5C) and is a
    # character, not a separator; the fullwidth backslash is in this code
    # page; "ż" is not. The title is cut before a whole character.
    outer = folder("shift-jis")
    kit = os.path.join(outer, "kit")
    os.mkdir(kit)
    write(os.path.join(outer, "v.h"), b"the parent's own")
    kit_files = {"ソ.h": "INCLUDE", "..＼v.h": "INCLUDE", "アア.lib": "LIB", "ż.h": ""}
    for name in kit_files:
        write(os.path.join(kit, name), ("the kit's " + name).encode())
    status, text, caption = run(kit, with_program(kit, "x" + "ア" * 20 + ".exe", legacy), japanese)
    check("shift jis: exit status", status, 1)
    check("shift jis: report", failure_report(text),
          (b"Lumenar was not installed completely: 1 file could not be moved.", {b"?.h"}))
    check("shift jis: title", caption, ("x" + "ア" * 15).encode("shift_jis"))
    check("shift jis: parent's v.h", read(os.path.join(outer, "v.h")), b"the parent's own")
    for name, subfolder in kit_files.items():
        check(f"shift jis: {name}", read(os.path.join(kit, subfolder, name)), ("the kit's " + name).encode())
finally:
    # The server was told to stay: it is ended here, its services with it.
    subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    shutil.rmtree(work, ignore_errors=True)

finish("wine names test")
