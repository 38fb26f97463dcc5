#!/usr/bin/env python3
"""Moves identical fresh copies of synthetic kits with the installer and with
the tools a user would pick instead (each also in a durable form, which
flushes the copies before the sources go), interleaved, and prints the medians and
the ratios to the installer side by side, then checks the targets."""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

KITS = [
    # name, headers, header bytes, libraries, library bytes, made in a shuffled order
    ("5,000 x 8 KiB headers + 20 x 4 MB libraries", 5000, 8192, 20, 4_000_000, False),
    ("the same, made in a shuffled order", 5000, 8192, 20, 4_000_000, True),
    ("5,000 x 1 KiB headers", 5000, 1024, 0, 0, False),
    ("100,000 x 1 KiB headers", 100_000, 1024, 0, 0, False),
    ("empty kit", 0, 0, 0, 0, False),
]
OTHERS = ["README.TXT", "license.txt", "notes.hpp"]


def make_template(folder, headers, header_bytes, libraries, library_bytes, shuffled):
    """Makes a kit's files in name order, or, as an archiver may unpack them,
    in a shuffled order, which then is also the order of their inodes."""
    os.makedirs(folder)
    header = os.urandom(header_bytes)
    library = os.urandom(library_bytes)
    files = [(f"lumenar_{i:06d}.h", header) for i in range(headers)]
    files += [(f"lumenar_{i:02d}.lib", library) for i in range(libraries)]
    files += [(name, b"stays\n") for name in OTHERS]
    if shuffled:
        random.Random(20261218).shuffle(files)
    for name, data in files:
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


def shell_move(tool, durable=False):
    """A command moving *.h into INCLUDE and *.lib into LIB with a shell tool;
    durable, with the copies flushed (sync -f) before the sources go, and
    the deletes flushed at the end."""
    parts = ["mkdir -p INCLUDE LIB"]
    for pattern, folder in (("*.h", "INCLUDE"), ("*.lib", "LIB")):
        find = f"find . -maxdepth 1 -type f -iname '{pattern}'"
        if tool == "mv":
            parts.append(f"{find} -exec mv -t {folder} {{}} +")
        else:
            parts.append(f"{find} -exec cp -p -t {folder} {{}} +")
            if durable:
                parts.append("sync -f .")
            parts.append(f"{find} -exec rm -f {{}} +")
    if durable:
        parts.append("sync -f .")
    return ["sh", "-c", " && ".join(parts)]


def run(measure, command, cwd, env):
    """Runs a command under the small C launcher, which forks it from its own
    small image (a fork of this Python process would hand the child Python's
    peak memory); returns seconds taken, peak memory in KiB, status."""
    result = subprocess.run([measure] + command, cwd=cwd, env=env, check=True,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seconds, peak, status = result.stdout.split()[-3:]
    return float(seconds), int(peak), int(status)


def check_moved(kit, headers, libraries):
    included = len(os.listdir(os.path.join(kit, "INCLUDE"))) if os.path.isdir(os.path.join(kit, "INCLUDE")) else 0
    libs = len(os.listdir(os.path.join(kit, "LIB"))) if os.path.isdir(os.path.join(kit, "LIB")) else 0
    left = sorted(set(os.listdir(kit)) - {"INCLUDE", "LIB"})
    return included == headers and libs == libraries and left == sorted(OTHERS)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--copy-unlink", required=True)
    parser.add_argument("--trivial", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--runs", type=int, default=7, help="runs of each tool on each kit")
    parser.add_argument("--large-runs", type=int, default=3, help="runs of each tool on the 100,000-file kit")
    parser.add_argument("--kits", default=",".join(str(i + 1) for i in range(len(KITS))),
                        help="which kits to run, by number (the targets need all of them)")
    parser.add_argument("--dir", default=None, help="where the kits are made (a folder on the file system to measure)")
    args = parser.parse_args()

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    tools = {
        "installer": [os.path.abspath(args.installer)],
        "copy_file_range loop": [os.path.abspath(args.copy_unlink)],
        "loop + syncfs": [os.path.abspath(args.copy_unlink), "--durable"],
        "cp -p + rm": shell_move("cp"),
        "cp -p + sync + rm": shell_move("cp", durable=True),
        "mv": shell_move("mv"),
    }
    work = tempfile.mkdtemp(prefix="lumenar-bench-", dir=args.dir)
    results = {}
    try:
        chosen = {int(number) for number in args.kits.split(",")}
        for kit_index, (name, headers, header_bytes, libraries, library_bytes, shuffled) in enumerate(KITS):
            if kit_index + 1 not in chosen:
                continue
            template = os.path.join(work, f"template{kit_index}")
            make_template(template, headers, header_bytes, libraries, library_bytes, shuffled)
            kit_tools = dict(tools)
            if headers == 0:
                kit_tools["trivial program"] = [os.path.abspath(args.trivial)]
            times = {tool: [] for tool in kit_tools}
            memory = {tool: 0 for tool in kit_tools}
            order = list(kit_tools)
            runs = args.large_runs if headers >= 100_000 else args.runs
            for run_index in range(runs):
                # Interleaved, and in a turning order, so that drift in the
                # machine's state spreads over all tools alike.
                for tool in order[run_index % len(order):] + order[:run_index % len(order)]:
                    kit = os.path.join(work, "kit")
                    shutil.rmtree(kit, ignore_errors=True)
                    subprocess.run(["cp", "-a", template, kit], check=True)
                    os.sync()
                    seconds, peak, status = run(os.path.abspath(args.measure), kit_tools[tool], kit, env)
                    if status != 0 or (tool != "trivial program" and not check_moved(kit, headers, libraries)):
                        sys.exit(f"{tool} did not move the kit '{name}' correctly (status {status})")
                    times[tool].append(seconds)
                    memory[tool] = max(memory[tool], peak)
            shutil.rmtree(os.path.join(work, "kit"), ignore_errors=True)
            shutil.rmtree(template)
            medians = {tool: statistics.median(values) for tool, values in times.items()}
            # Each round runs every tool once, back to back: the median of the
            # rounds' ratios cancels the disk's slow drift between rounds.
            ratios = {tool: sorted(i / t for i, t in zip(times["installer"], values)) for tool, values in times.items()}
            paired = {tool: statistics.median(values) for tool, values in ratios.items()}
            results[name] = (medians, memory, paired)

            # The spread of the rounds' ratios (lowest and highest quarter
            # left out) says how noisy the machine was.
            print(f"\n{name}  ({runs} runs each, interleaved)")
            print(f"  {'tool':<22} {'median':>11} {'tool / installer':>17} {'installer / tool, paired':>25}"
                  f" {'middle half of rounds':>22} {'peak memory':>12}")
            for tool, median in medians.items():
                ratio = median / medians["installer"]
                values = ratios[tool]
                low, high = values[len(values) // 4], values[(3 * len(values)) // 4 - (len(values) % 4 == 0)]
                print(f"  {tool:<22} {median * 1000:>8.2f} ms {ratio:>17.3f} {paired[tool]:>25.3f}"
                      f" {low:>10.3f} - {high:<9.3f} {memory[tool] / 1024:>8.1f} MiB")
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("\nInstaller / tool, paired, on each kit (above 1: the installer is slower)")
    columns = [tool for tool in tools] + ["trivial program"]
    print(f"  {'kit':<46}" + "".join(f" {tool:>21}" for tool in columns[1:]))
    for name, (medians, memory, paired) in results.items():
        print(f"  {name:<46}" + "".join(f" {paired[tool]:>21.3f}" if tool in paired else f" {'':>21}"
                                      for tool in columns[1:]))

    if len(results) < len(KITS):
        return 0
    first, shuffled, small, large, empty = (results[kit[0]] for kit in KITS)
    targets = [
        ("installer / (loop + syncfs), first kit", first[2]["loop + syncfs"], "<=", 1.10),
        ("installer / (loop + syncfs), shuffled kit", shuffled[2]["loop + syncfs"], "<=", 1.10),
        ("installer / (cp -p + sync + rm), first kit", first[2]["cp -p + sync + rm"], "<=", 1.00),
        ("installer / (cp -p + sync + rm), shuffled kit", shuffled[2]["cp -p + sync + rm"], "<=", 1.00),
        ("100,000-file kit / 5,000-file first kit", large[0]["installer"] / first[0]["installer"], "<=", 25.0),
        ("100,000-file kit / 5,000 x 1 KiB kit", large[0]["installer"] / small[0]["installer"], "<=", 25.0),
        ("installer peak memory at 100,000 files, MiB", large[1]["installer"] / 1024, "<", 32.0),
        ("empty kit: installer / trivial program", empty[2]["trivial program"], "<=", 3.0),
    ]
    print("\nTargets")
    missed = 0
    for label, value, relation, bound in targets:
        met = value <= bound if relation == "<=" else value < bound
        missed += not met
        print(f"  {label:<48} {value:>8.3f}  (target {relation} {bound})  {'met' if met else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
