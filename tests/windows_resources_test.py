#!/usr/bin/env python3
"""Reads the resources back from the built Windows programs and checks them.

    windows_resources_test.py VERSION PROGRAM.exe TEST_PROGRAM.exe

- The manifest (resource 24, id 1) is well-formed XML and holds each setting:
  asInvoker without uiAccess, the UTF-8 code page, the supported systems
  Vista to 10/11, per-monitor DPI awareness, the Common Controls 6
  dependency. The test program carries the same manifest.
- The version resource holds the product's strings and VERSION, in the
  strings and in the fixed numbers.
- The icon resources are the images of platform/windows/lumenar-install.ico,
  and that file is what scripts/make-icon.py draws.

Wine has no installer detection and no elevation prompt, so what asInvoker
prevents on Windows cannot be seen by running the program there; reading the
manifest from the file is the check. Exits 77 (skipped) when python3-pefile
is missing, except under CI=true, where that fails.
"""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:
    print("windows resources test: python3-pefile is not installed")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
SETTINGS_2019 = "http://schemas.microsoft.com/SMI/2019/WindowsSettings"
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

failures = []


def check(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: got {got!r}, wanted {wanted!r}")


def resources(pe):
    """{(type, id): data} of every resource, whatever its language."""
    found = {}
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in kind.directory.entries:
            for language in entry.directory.entries:
                data = language.data.struct
                key = (kind.id, entry.id)
                if key in found:
                    failures.append(f"resource {key} is there in more than one language")
                found[key] = pe.get_data(data.OffsetToData, data.Size)
    return found


def q(namespace, *names):
    return "/".join(f"{{{namespace}}}{name}" for name in names)


def check_manifest(manifest):
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        failures.append(f"the manifest is not well-formed XML: {error}")
        return
    check("manifest root", root.tag, f"{{{ASM_V1}}}assembly")
    check("manifest version", root.get("manifestVersion"), "1.0")

    levels = root.findall(q(ASM_V3, "trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel"))
    check("requestedExecutionLevel elements", len(levels), 1)
    if levels:
        check("execution level", levels[0].get("level"), "asInvoker")
        check("uiAccess", levels[0].get("uiAccess"), "false")

    systems = [e.get("Id") for e in root.findall(q(COMPATIBILITY, "compatibility", "application", "supportedOS"))]
    check("supported systems", sorted(SUPPORTED_OS[s] if s in SUPPORTED_OS else s for s in systems),
          sorted(SUPPORTED_OS.values()))

    settings = root.find(q(ASM_V3, "application", "windowsSettings"))
    if settings is None:
        failures.append("the manifest has no windowsSettings")
    else:
        def setting(namespace, name):
            elements = settings.findall(f"{{{namespace}}}{name}")
            check(f"{name} elements", len(elements), 1)
            return (elements[0].text or "").strip() if elements else None

        check("activeCodePage", setting(SETTINGS_2019, "activeCodePage"), "UTF-8")
        check("dpiAware", setting(SETTINGS_2005, "dpiAware"), "true/pm")
        awareness = setting(SETTINGS_2016, "dpiAwareness")
        # The first value a system knows is the one it takes.
        check("first dpiAwareness", (awareness or "").split(",")[0].strip(), "PerMonitorV2")

    controls = [
        e for e in root.findall(q(ASM_V1, "dependency", "dependentAssembly", "assemblyIdentity"))
        if e.get("name") == "Microsoft.Windows.Common-Controls"
    ]
    check("Common Controls dependencies", len(controls), 1)
    if controls:
        for attribute, wanted in (("type", "win32"), ("version", "6.0.0.0"),
                                  ("publicKeyToken", "6595b64144ccf1df"), ("processorArchitecture", "*"),
                                  ("language", "*")):
            check(f"Common Controls {attribute}", controls[0].get(attribute), wanted)


def check_version(pe, version):
    parts = [int(p) for p in version.split(".")] + [0]
    strings = {}
    for info in pe.FileInfo[0] if getattr(pe, "FileInfo", None) else []:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                check("string table (English, Unicode)", table.LangID.upper(), b"040904B0")
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check("version strings", strings, {
        "FileDescription": "Lumenar kit installer",
        "FileVersion": version,
        "InternalName": "lumenar-install.exe",
        "OriginalFilename": "lumenar-install.exe",
        "ProductName": "Lumenar",
        "ProductVersion": version,
    })
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        failures.append("no fixed version information")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    check("fixed file version", (fixed.FileVersionMS, fixed.FileVersionLS), numbers)
    check("fixed product version", (fixed.ProductVersionMS, fixed.ProductVersionLS), numbers)
    check("file type (application)", fixed.FileType, 1)
    check("file flags", fixed.FileFlags, 0)


def check_icon(found):
    icon_path = os.path.join(SOURCE, "platform", "windows", "lumenar-install.ico")
    with open(icon_path, "rb") as f:
        icon = f.read()
    with tempfile.TemporaryDirectory() as folder:
        drawn = os.path.join(folder, "drawn.ico")
        subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "make-icon.py"), drawn], check=True)
        with open(drawn, "rb") as f:
            check("the repository's icon is what scripts/make-icon.py draws", f.read() == icon, True)

    _, _, count = struct.unpack_from("<HHH", icon, 0)
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", icon, 6 + 16 * i)
        images.append((width, height, bits, icon[offset:offset + size]))

    group = found.get((RT_GROUP_ICON, 1))
    if group is None:
        failures.append("no icon group 1")
        return
    _, kind, group_count = struct.unpack_from("<HHH", group, 0)
    check("icon group type", kind, 1)
    check("icon group entries", group_count, count)
    for i in range(min(group_count, count)):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        check(f"icon {i} size", (width, height, bits), images[i][:3])
        check(f"icon {i} bytes are the .ico's", found.get((RT_ICON, icon_id)) == images[i][3], True)


def main():
    version, program, test_program = sys.argv[1:4]
    pe = pefile.PE(program)
    found = resources(pe)
    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        failures.append("the program has no manifest (resource 24, id 1)")
    else:
        check_manifest(manifest)
        test_manifest = resources(pefile.PE(test_program)).get((RT_MANIFEST, 1))
        check("the test program's manifest is the program's", test_manifest == manifest, True)
    check_version(pe, version)
    check_icon(found)

    for failure in failures:
        print(f"windows resources test: {failure}")
    if failures:
        print(f"windows resources test: {len(failures)} failures")
        return 1
    print("windows resources test: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
