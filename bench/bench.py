#!/usr/bin/env python3
"""Moves identical fresh copies of synthetic kits with the installer and with
the tools a user would pick instead (each also in a durable form, which
flushes the copies before the sources go), interleaved, and prints the medians and
the ratios to the installer side by side, then checks the targets. It also
counts the installer's flush calls per batch (strace), and times the
installer beside another program's unsaved data on the same file system,
with the kernel's Dirty figure before and after."""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

# A small real kit's sizes: 40 headers of 1 to 12 KiB and 4 libraries of a
# few hundred KB to a few MB, fixed so that every run moves the same bytes.
_SIZES = random.Random(40)
SMALL_HEADERS = tuple(_SIZES.randint(1024, 12 * 1024) for _ in range(40))
SMALL_LIBRARIES = (310_000, 870_000, 1_900_000, 3_600_000)

KITS = [
    # name, headers, header bytes, libraries, library bytes, made in a
    # shuffled order; the bytes are one size for all, or one size a file.
    ("5,000 x 8 KiB headers + 20 x 4 MB libraries", 5000, 8192, 20, 4_000_000, False),
    ("the same, made in a shuffled order", 5000, 8192, 20, 4_000_000, True),
    ("5,000 x 1 KiB headers", 5000, 1024, 0, 0, False),
    ("100,000 x 1 KiB headers", 100_000, 1024, 0, 0, False),
    ("200,000 x 1 KiB headers", 200_000, 1024, 0, 0, False),
    ("empty kit", 0, 0, 0, 0, False),
    ("40 x 1-12 KiB headers + 4 x 0.3-3.6 MB libraries", 40, SMALL_HEADERS, 4, SMALL_LIBRARIES, False),
    ("2,000 x 8 KiB headers + 10 x 4 MB libraries", 2000, 8192, 10, 4_000_000, False),
]
OTHERS = ["README.TXT", "license.txt", "notes.hpp"]


def sizes(count, size):
    """A file's size each: one size for all, or the sizes given."""
    return list(size) if isinstance(size, tuple) else [size] * count


def make_template(folder, headers, header_bytes, libraries, library_bytes, shuffled):
    """Makes a kit's files in name order, or, as an archiver may unpack them,
    in a shuffled order, which then is also the order of their inodes."""
    os.makedirs(folder)
    header_sizes, library_sizes = sizes(headers, header_bytes), sizes(libraries, library_bytes)
    header = os.urandom(max(header_sizes, default=0))
    library = os.urandom(max(library_sizes, default=0))
    files = [(f"lumenar_{i:06d}.h", header[:size]) for i, size in enumerate(header_sizes)]
    files += [(f"lumenar_{i:02d}.lib", library[:size]) for i, size in enumerate(library_sizes)]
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


def meminfo_dirty_mib():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("Dirty:"):
                return int(line.split()[1]) / 1024
    return 0.0


def batches(headers, header_bytes, libraries, library_bytes):
    """How many batches the installer makes of a kit: a batch ends at 4,096
    files (its unnamed copies all open, as the open-file limit allows
    where the hard limit is the usual one) or once it holds 64 MiB, per
    folder."""
    def of(file_sizes):
        count, files, held = 0, 0, 0
        for size in file_sizes:
            files, held = files + 1, held + size
            if files >= 4096 or held >= 64 << 20:
                count, files, held = count + 1, 0, 0
        return count + (files > 0)
    return of(sizes(headers, header_bytes)) + of(sizes(libraries, library_bytes))


FLUSH_CALLS = ("syncfs", "fsync", "fdatasync", "sync_file_range")


def flush_calls(installer, kit, env, trace):
    """The installer's flush calls on a kit, counted by name from a trace;
    sync_file_range is split into the write-outs that do not wait and the
    waits."""
    subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=" + ",".join(FLUSH_CALLS), installer],
                   cwd=kit, env=env, check=True, stdout=subprocess.DEVNULL)
    counts = {}
    with open(trace) as lines:
        for line in lines:
            name = line.split(None, 1)[-1].split("(", 1)[0]
            if name == "sync_file_range":
                name += " (wait)" if "WAIT_AFTER" in line else " (write-out)"
            counts[name] = counts.get(name, 0) + 1
    os.remove(trace)
    return counts


class Ext4Image:
    """An ext4 image on a loop device with direct I/O, so that a flush
    reaches a real device; mounted in work."""

    def __init__(self, work, megabytes):
        self.image = os.path.join(work, "ext4.image")
        self.mount = os.path.join(work, "ext4")
        os.makedirs(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(megabytes << 20)
        # One inode per 8 KiB: the 200,000-file kit is there three times
        # over (the kit made, its copy and the copies' copies).
        subprocess.run(["mkfs.ext4", "-q", "-F", "-i", "8192", self.image], check=True)
        self.loop = subprocess.run(["losetup", "--direct-io=on", "--show", "-f", self.image], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout.strip()
        subprocess.run(["mount", self.loop, self.mount], check=True)

    def close(self):
        subprocess.run(["umount", self.mount], check=False)
        subprocess.run(["losetup", "-d", self.loop], check=False)
        os.remove(self.image)


DIRTY_SYSCTLS = ("/proc/sys/vm/dirty_background_bytes", "/proc/sys/vm/dirty_bytes",
                 "/proc/sys/vm/dirty_background_ratio", "/proc/sys/vm/dirty_ratio")


def hold_dirty_data(mib):
    """Raises the kernel's write-back thresholds so that the other program's
    data stays in memory, unsaved, as on a desktop with memory to spare
    (where the default 10 % of memory already holds 1.5 GB); returns the
    settings to restore. The flusher starts once a device's share of the
    background threshold is passed, and a fresh loop device's share starts
    small, so the threshold is set well above the data."""
    saved = {}
    for path in DIRTY_SYSCTLS:
        with open(path) as setting:
            saved[path] = setting.read().strip()
    background = max(4 * mib, 1024) << 20
    with open("/proc/sys/vm/dirty_bytes", "w") as setting:
        setting.write(str(2 * background))
    with open("/proc/sys/vm/dirty_background_bytes", "w") as setting:
        setting.write(str(background))
    return saved


def restore_dirty_settings(saved):
    # A ratio written back clears its _bytes twin, and the other way round:
    # the one that was in use (non-zero) is written last.
    for path in sorted(saved, key=lambda p: saved[p] != "0"):
        if saved[path] != "0":
            with open(path, "w") as setting:
                setting.write(saved[path])


def write_unsaved(path, mib, chunk):
    """Writes the other program's data as fast as the page cache takes it,
    never flushed: a download or a build's output as it lands."""
    with open(path, "wb", buffering=0) as out:
        for _ in range(mib):
            out.write(chunk)


def beside_unsaved_data(args, env, work):
    """The installer alone and beside another program's unsaved data on the
    same file system (written right before the install, never flushed),
    round by round; the other data must stay unsaved (Dirty in
    /proc/meminfo before and after)."""
    headers, header_bytes = 1000, 4096
    template = os.path.join(work, "template-beside")
    make_template(template, headers, header_bytes, 0, 0, False)
    other = os.path.join(work, "other-program.data")
    chunk = os.urandom(1 << 20)
    alone, beside, dirty_before, dirty_after, dirty_alone, control = [], [], [], [], [], []
    rounds = args.beside_runs or args.runs
    saved = hold_dirty_data(args.beside_dirty_mib) if not args.beside_default_writeback else None
    try:
        for _ in range(rounds):
            # The installer alone, beside the data, and, as the control that
            # shows the case can see a flush of the whole file system, the
            # bare loop with its syncfs beside the same data.
            for case in ("alone", "beside", "control"):
                kit = os.path.join(work, "kit")
                shutil.rmtree(kit, ignore_errors=True)
                subprocess.run(["cp", "-a", template, kit], check=True)
                os.sync()
                if case != "alone":
                    write_unsaved(other, args.beside_dirty_mib, chunk)
                    before = meminfo_dirty_mib()
                else:
                    dirty_alone.append(meminfo_dirty_mib())
                command = ([os.path.abspath(args.installer)] if case != "control"
                           else [os.path.abspath(args.copy_unlink), "--durable"])
                seconds, _, status = run(os.path.abspath(args.measure), command, kit, env)
                if status != 0 or not check_moved(kit, headers, 0):
                    sys.exit(f"the {case} run did not move the kit beside the other data correctly")
                if case == "beside":
                    dirty_before.append(before)
                    dirty_after.append(meminfo_dirty_mib())
                    beside.append(seconds)
                elif case == "control":
                    control.append((seconds, before, meminfo_dirty_mib()))
                else:
                    alone.append(seconds)
                if case != "alone":
                    os.remove(other)
    finally:
        if saved:
            restore_dirty_settings(saved)
    shutil.rmtree(os.path.join(work, "kit"), ignore_errors=True)
    shutil.rmtree(template)
    ratios = sorted(b / a for a, b in zip(alone, beside))
    ratio = statistics.median(beside) / statistics.median(alone)
    print(f"\n1,000 x 4 KiB headers beside {args.beside_dirty_mib} MiB of another program's unsaved data"
          f"  ({rounds} rounds)")
    if saved:
        print(f"  write-back thresholds raised for this case only (dirty_background_bytes"
              f" {max(4 * args.beside_dirty_mib, 1024)} MiB, dirty_bytes twice that), restored after")
    print(f"  alone {statistics.median(alone) * 1000:.2f} ms, beside {statistics.median(beside) * 1000:.2f} ms,"
          f" ratio of medians {ratio:.3f}, paired {statistics.median(ratios):.3f}"
          f" (middle half {ratios[len(ratios) // 4]:.3f} - {ratios[(3 * len(ratios)) // 4 - (len(ratios) % 4 == 0)]:.3f})")
    print(f"  Dirty before the run {statistics.median(dirty_before):.0f} MiB"
          f" (min {min(dirty_before):.0f}), after {statistics.median(dirty_after):.0f} MiB"
          f" (min {min(dirty_after):.0f}); alone, before {statistics.median(dirty_alone):.0f} MiB (medians)")
    print("  rounds, ms alone / beside, Dirty MiB before -> after: " + "; ".join(
        f"{a * 1000:.0f}/{b * 1000:.0f} {d0:.0f}->{d1:.0f}"
        for a, b, d0, d1 in zip(alone, beside, dirty_before, dirty_after)))
    print(f"  control, loop + syncfs beside the same data: {statistics.median(c[0] for c in control) * 1000:.0f} ms,"
          f" Dirty {statistics.median(c[1] for c in control):.0f} -> {statistics.median(c[2] for c in control):.0f} MiB"
          " (medians)")
    return statistics.median(ratios), statistics.median(dirty_after) / max(statistics.median(dirty_before), 1.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--copy-unlink", required=True)
    parser.add_argument("--trivial", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--runs", type=int, default=7, help="runs of each tool on each kit")
    parser.add_argument("--large-runs", type=int, default=3, help="runs of each tool on the 100,000-file kit")
    parser.add_argument("--huge-runs", type=int, default=2, help="runs of each tool on the 200,000-file kit")
    parser.add_argument("--beside-runs", type=int, default=0, help="rounds of the beside case (0: as --runs)")
    parser.add_argument("--kits", default=",".join(str(i + 1) for i in range(len(KITS))),
                        help="which kits to run, by number in the table above from 1"
                             " (the targets need all of them)")
    parser.add_argument("--dir", default=None, help="where the kits are made (a folder on the file system to measure)")
    parser.add_argument("--ext4-image", type=int, default=0, metavar="MIB",
                        help="make the kits on an ext4 image of this size on a loop device with direct I/O")
    parser.add_argument("--beside-dirty-mib", type=int, default=1536,
                        help="another program's unsaved data beside the install (0: leave the case out)")
    parser.add_argument("--beside-default-writeback", action="store_true",
                        help="leave the kernel's write-back thresholds as they are in the beside case")
    parser.add_argument("--beside-only", action="store_true", help="run the beside case only")
    parser.add_argument("--compare-installer", default=None,
                        help="another build of the installer whose flush calls are counted too")
    parser.add_argument("--also", action="append", default=[], metavar="LABEL=PROGRAM",
                        help="another build of the installer run in the same rounds as one more tool"
                             " (an experiment priced against the references; may be repeated)")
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
    for other in args.also:
        label, _, program = other.partition("=")
        tools[label] = [os.path.abspath(program)]
    work = tempfile.mkdtemp(prefix="lumenar-bench-", dir=args.dir)
    image = None
    if args.ext4_image:
        image = Ext4Image(work, args.ext4_image)
        work = tempfile.mkdtemp(prefix="kits-", dir=image.mount)
    results = {}
    flushes = {}
    beside = None
    try:
        chosen = set() if args.beside_only else {int(number) for number in args.kits.split(",")}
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
            runs = args.huge_runs if headers >= 200_000 else args.large_runs if headers >= 100_000 else args.runs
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
            # The flush calls per batch, of this build and of the one compared.
            installers = {"installer": tools["installer"][0]}
            if args.compare_installer:
                installers["compared"] = os.path.abspath(args.compare_installer)
            for label, program in installers.items():
                kit = os.path.join(work, "kit")
                shutil.rmtree(kit, ignore_errors=True)
                subprocess.run(["cp", "-a", template, kit], check=True)
                calls = flush_calls(program, kit, env, os.path.join(work, "trace"))
                flushes[(name, label)] = (calls, batches(headers, header_bytes, libraries, library_bytes))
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
            # Each other build against the durable references, paired the
            # same way.
            for other in args.also:
                label = other.partition("=")[0]
                for reference in ("loop + syncfs", "cp -p + sync + rm"):
                    values = sorted(o / r for o, r in zip(times[label], times[reference]))
                    low, high = values[len(values) // 4], values[(3 * len(values)) // 4 - (len(values) % 4 == 0)]
                    print(f"  {label} / {reference}, paired: {statistics.median(values):.3f}"
                          f" (middle half {low:.3f} - {high:.3f})")
            sys.stdout.flush()
        if args.beside_dirty_mib:
            beside = beside_unsaved_data(args, env, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if image:
            image.close()
            shutil.rmtree(os.path.dirname(image.mount), ignore_errors=True)

    print("\nFlush calls per batch (the kit folder's own flush counted in)")
    for (name, label), (calls, count) in flushes.items():
        described = ", ".join(f"{call} {n / max(count, 1):.1f}" for call, n in sorted(calls.items()))
        print(f"  {name:<46} {label:<10} {count:>4} batches: {described}")

    print("\nInstaller / tool, paired, on each kit (above 1: the installer is slower)")
    columns = [tool for tool in tools] + ["trivial program"]
    print(f"  {'kit':<46}" + "".join(f" {tool:>21}" for tool in columns[1:]))
    for name, (medians, memory, paired) in results.items():
        print(f"  {name:<46}" + "".join(f" {paired[tool]:>21.3f}" if tool in paired else f" {'':>21}"
                                      for tool in columns[1:]))

    if beside:
        print(f"\nBeside unsaved data: {beside[0]:.3f}x the time alone (target <= 2.0),"
              f" Dirty after / before {beside[1]:.3f} (1.0: none of it forced out)")
    # Each target is checked on the kits that ran; a run of some kits only
    # checks what those kits can show.
    named = {kit[0]: results.get(kit[0]) for kit in KITS}
    first, small, large, huge, empty = (named[KITS[i][0]] for i in (0, 2, 3, 4, 5))
    targets = []
    for name, (medians, memory, paired) in results.items():
        if name == KITS[5][0]:
            continue
        targets.append((f"{name}: / (loop + syncfs)", paired["loop + syncfs"], "<=", 1.10))
        targets.append((f"{name}: / (cp -p + sync + rm)", paired["cp -p + sync + rm"], "<=", 1.00))
    for big, label in ((large, "100,000"), (huge, "200,000")):
        if big and first:
            targets.append((f"{label}-file kit / 5,000-file first kit", big[0]["installer"] / first[0]["installer"],
                            "<=", 25.0 * int(label[:3]) / 100))
        if big and small:
            targets.append((f"{label}-file kit / 5,000 x 1 KiB kit", big[0]["installer"] / small[0]["installer"],
                            "<=", 25.0 * int(label[:3]) / 100))
        if big:
            targets.append((f"installer peak memory at {label} files, MiB", big[1]["installer"] / 1024, "<", 32.0))
    if empty:
        targets.append(("empty kit: installer / trivial program", empty[2]["trivial program"], "<=", 3.0))
    if beside:
        targets.append(("beside unsaved data / alone, paired", beside[0], "<=", 2.0))
        targets.append(("beside unsaved data: Dirty after / before", -beside[1], "<=", -0.9))
    print("\nTargets")
    missed = 0
    for label, value, relation, bound in targets:
        met = value <= bound if relation == "<=" else value < bound
        missed += not met
        print(f"  {label:<62} {abs(value):>8.3f}  (target {relation if value >= 0 else '>='} {abs(bound)})"
              f"  {'met' if met else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
