#!/usr/bin/env python3
"""The host's half of the block-layer crash test (crash_vm_test.sh boots the
virtual machine): the kit and the disks before the run, and afterwards every
chosen crash state rebuilt from the write log, repaired, mounted and checked.

  crash_states.py prepare WORK FS...        the kits (WORK/kit-N), the disks
  crash_states.py check WORK PROGRAM FS...  ext4's, xfs's and btrfs's states
  crash_states.py guest-prepare WORK FS...  FAT32's and exFAT's states, on
                                            one disk for the second boot
  crash_states.py guest-check WORK FS...    what that boot saw, checked

A disk is an MBR with two partitions: the file system under test, and a
small one where the guest writes a marker sector when the run begins and
when it ends (with the program's exit status and, after it, its output).
QEMU's blklogwrites driver logs every write and flush the guest sends, in
the order they completed, in dm-log-writes' format: a super sector, then per
entry a sector holding (sector, sectors, flags, data length) and the data.
Since a flush covers exactly the writes completed before it, a crash state
is the disk before the run plus every logged write up to some flush, plus
any subset of the writes after it (a disk's cache may keep any of them and
lose the rest). The markers tell where the run began and where the program
had exited.

Per file system and run (the installer, and cp + rm as a control), the
states are: the disk at every flush, a cut between flushes and random
subsets of the writes since the last flush, and the disk as it was when the
power went; at most LUMENAR_CRASH_STATES of them (32 unless set; a quarter
of that, at least 8, for the control), chosen
with LUMENAR_CRASH_SEED (1 unless set), so a run is reproducible. Each is
repaired as a user's system would (e2fsck -fy, fsck.vfat -a, fsck.exfat -y;
xfs and btrfs replay their logs on mount), mounted and checked: ext4, xfs
and btrfs on the host, on a loop device; FAT32 and exFAT in a second boot
of the virtual machine, with its kernel's own drivers (the machine running
the test may have none, and fusefat takes minutes per state):

  - no kit file lost: each whole under its kit name, or whole in INCLUDE/LIB;
  - no final name holding anything but the kit file or the older file it
    replaces (FAT and exFAT cannot rename atomically on the disk: a name in
    INCLUDE/LIB that the checker emptied while its kit file is whole in the
    kit is the file system's, counted and not failed);
  - from the last flush before the program's exit on, when it reported
    success, the whole install there and nothing of the kit left;
  - for the installer, then the installer run once more in that state:
    every kit file whole in INCLUDE or LIB, or whole in the kit and named in
    its report, and nothing lost.

The control must lose files in some state, or the rig could not see a loss.
"""
import hashlib
import json
import multiprocessing
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

SECTOR = 512
MIB = 1 << 20
FS_START = MIB  # the file system's partition
MARK_SIZE = MIB  # the marker partition, right after it
MARK = b"LUMENAR-MARK "
LOG_FLUSH, LOG_DISCARD = 1, 4
LOG_MAGIC = 0x6A736677736872

# More headers than one batch of the installer (1,024 files, at the open-
# file limit the guest runs it with) where the
# states are checked on the host; fewer on FAT32 and exFAT, whose states are
# checked and run again inside the virtual machine, under TCG.
HOST_HEADERS, GUEST_HEADERS = 1100, 240
GUEST_CHECKED = ("vfat", "exfat")
LIBRARIES = 4
OLDER = ("h0000.h", "h0700.h", "lib1.lib")  # replace an older file in INCLUDE/LIB
STAYS = "readme.txt"

# Per file system: size in MiB, how it is made, repaired and mounted.
FILE_SYSTEMS = {
    "ext4": (64, ["mkfs.ext4", "-q", "-F"]),
    "xfs": (300, ["mkfs.xfs", "-q", "-f", "-m", "reflink=0"]),
    "xfs-reflink": (300, ["mkfs.xfs", "-q", "-f", "-m", "reflink=1"]),
    "btrfs": (128, ["mkfs.btrfs", "-q", "-f"]),
    "vfat": (64, ["mkfs.vfat", "-F", "32"]),
    "exfat": (64, ["mkfs.exfat"]),
}
ROLES = ("installer", "control")


def contents(index, size):
    """Bytes that tell every file and every offset apart, so that a file cut
    short or holding another's blocks never passes for whole."""
    line = f"kit file {index:05d} ".encode()
    return (line * (size // len(line) + 1))[:size]


def headers(kind):
    return GUEST_HEADERS if kind in GUEST_CHECKED else HOST_HEADERS


def kit_files(count):
    files = {f"h{i:04d}.h": contents(i, 200 + (i * 997) % 6000) for i in range(count)}
    for i in range(LIBRARIES):
        files[f"lib{i}.lib"] = contents(count + i, 96 * 1024 + i * 4096)
    return files


def older_file(name):
    return f"an older {name} ".encode() * 40


def target_folder(name):
    return "LIB" if name.endswith(".lib") else "INCLUDE"


def digest(data):
    return hashlib.sha256(data).hexdigest()


def run(command, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)


# ---------------------------------------------------------------- prepare


def write_mbr(disk, fs_size):
    """Two primary partitions: the file system, then the markers."""
    def entry(start, size):
        return struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x83, b"\0\0\0", start // SECTOR, size // SECTOR)
    table = entry(FS_START, fs_size) + entry(FS_START + fs_size, MARK_SIZE) + bytes(32)
    with open(disk, "r+b") as f:
        f.seek(446)
        f.write(table + b"\x55\xaa")


def make_kit(kit, count):
    os.makedirs(os.path.join(kit, "INCLUDE"))
    os.makedirs(os.path.join(kit, "LIB"))
    for name, data in kit_files(count).items():
        with open(os.path.join(kit, name), "wb") as f:
            f.write(data)
    for name in OLDER:
        with open(os.path.join(kit, target_folder(name), name), "wb") as f:
            f.write(older_file(name))
    with open(os.path.join(kit, STAYS), "wb") as f:
        f.write(b"stays in the kit folder")


def prepare(work, kinds):
    for count in {headers(kind) for kind in kinds}:
        make_kit(os.path.join(work, f"kit-{count}"), count)
    disks = []
    for kind in kinds:
        size_mib, mkfs = FILE_SYSTEMS[kind]
        for role in ROLES:
            name = f"{kind}-{role}"
            image = os.path.join(work, name + ".fs")
            with open(image, "wb") as f:
                f.truncate(size_mib * MIB)
            made = run(mkfs + [image])
            if made.returncode != 0:
                sys.exit(f"{' '.join(mkfs)} failed: {made.stdout.decode()[-300:]}")
            disk = os.path.join(work, name + ".disk")
            with open(disk, "wb") as f:
                f.truncate(FS_START + size_mib * MIB + MARK_SIZE)
            write_mbr(disk, size_mib * MIB)
            copied = run(["dd", f"if={image}", f"of={disk}", "bs=1M", f"seek={FS_START // MIB}",
                          "conv=notrunc,sparse", "status=none"])
            if copied.returncode != 0:
                sys.exit("dd could not place the file system: " + copied.stdout.decode())
            os.remove(image)
            # The guest finds each disk by the label in its marker partition.
            with open(disk, "r+b") as f:
                f.seek(FS_START + size_mib * MIB)
                f.write(f"LUMENAR-DISK {name}\n".encode().ljust(SECTOR, b"\0"))
            # The disk before the run, kept for the rebuilds.
            copied = run(["cp", "--sparse=always", disk, os.path.join(work, name + ".base")])
            if copied.returncode != 0:
                sys.exit("cp could not keep the disk: " + copied.stdout.decode())
            open(os.path.join(work, name + ".log"), "wb").close()
            disks.append((name, kind, role))
    with open(os.path.join(work, "disks"), "w") as f:
        for name, kind, role in disks:
            f.write(f"{kind} {role} {name} kit-{headers(kind)}\n")


# ---------------------------------------------------------------- the log


def read_log(path):
    """The entries as (sector, sectors, flags, offset of the data)."""
    entries = []
    with open(path, "rb") as f:
        log = f.read()
    if len(log) < SECTOR:
        raise ValueError("the write log is empty")
    magic, version, count, sector_size = struct.unpack_from("<QQQI", log, 0)
    if magic != LOG_MAGIC or sector_size != SECTOR:
        raise ValueError(f"not a write log of {SECTOR}-byte sectors (magic {magic:#x}, sectors {sector_size})")
    at = SECTOR
    # The super sector's count is brought up to date at flushes only: the
    # entries after the last one are found by walking to the end.
    while at + SECTOR <= len(log):
        sector, sectors, flags, _ = struct.unpack_from("<QQQQ", log, at)
        data = at + SECTOR
        size = 0 if flags & (LOG_FLUSH | LOG_DISCARD) else sectors * SECTOR
        if data + size > len(log) or (sectors == 0 and not flags & LOG_FLUSH):
            break
        entries.append((sector, sectors, flags, data))
        at = data + size
    if len(entries) < count:
        raise ValueError(f"the write log holds {len(entries)} entries, its super sector counts {count}")
    return log, entries


def markers(log, entries, fs_sectors):
    """The indices of the run's start and end markers, the exit status, and
    the program's output, from the writes into the marker partition."""
    first = (FS_START + fs_sectors * SECTOR) // SECTOR
    start = end = None
    status = None
    for index, (sector, sectors, flags, data) in enumerate(entries):
        if flags & (LOG_FLUSH | LOG_DISCARD) or sector != first:
            continue
        text = log[data:data + SECTOR]
        if text.startswith(MARK + b"start"):
            start = index
        elif text.startswith(MARK + b"end"):
            end = index
            status = int(text[len(MARK) + 4:].split(b"\n", 1)[0])
    return start, end, status


# ---------------------------------------------------------------- states


def choose_states(entries, start, end, fs_sectors, budget, rng):
    """(label, base index, extra write indices, must be installed) per
    state. The base index is a flush (or the start marker): all writes up
    to it are on the disk; the extra ones are some of those after it."""
    def inside(index):
        sector, sectors, flags, _ = entries[index]
        return not flags & (LOG_FLUSH | LOG_DISCARD) and FS_START // SECTOR <= sector < FS_START // SECTOR + fs_sectors
    flushes = [i for i, e in enumerate(entries) if e[2] & LOG_FLUSH and i > start]
    last_before_end = max([start] + [f for f in flushes if f < end]) if end is not None else None
    bases = [start] + flushes
    epochs = []
    for k, base in enumerate(bases):
        stop = bases[k + 1] if k + 1 < len(bases) else len(entries)
        epochs.append((base, [i for i in range(base + 1, stop) if inside(i)]))

    def installed(base):
        return last_before_end is not None and base >= last_before_end

    everything = [i for i in range(start + 1, len(entries)) if inside(i)]
    chosen = [("as the power went", start, everything, installed(len(entries)))]
    if last_before_end is not None:
        chosen.append(("at the last flush before the exit", last_before_end, [], installed(last_before_end)))
    pool = []
    for base, writes in epochs:
        pool.append((f"at flush {base}", base, [], installed(base)))
        if writes:
            cut = rng.randrange(1, len(writes) + 1)
            pool.append((f"flush {base} and the first {cut} of {len(writes)} writes after it",
                         base, writes[:cut], installed(base)))
            for _ in range(2):
                kept = sorted(rng.sample(writes, rng.randrange(0, len(writes) + 1)))
                pool.append((f"flush {base} and {len(kept)} of the {len(writes)} writes after it",
                             base, kept, installed(base)))
    rng.shuffle(pool)
    # Each epoch is seen at least once before any is seen twice.
    seen, first, again = set(), [], []
    for state in pool:
        (again if state[1] in seen else first).append(state)
        seen.add(state[1])
    chosen += (first + again)[:max(0, budget - len(chosen))]
    return chosen


def build_state(log, entries, state, base_disk, fs_sectors, image):
    """The file system's partition as the state left it."""
    _, base, extra, _ = state
    lo, hi = FS_START // SECTOR, FS_START // SECTOR + fs_sectors
    with open(base_disk, "rb") as source, open(image, "wb") as target:
        target.truncate(fs_sectors * SECTOR)
        # Only the parts of the disk that hold data: the images are sparse.
        fd = source.fileno()
        at = FS_START
        while at < FS_START + fs_sectors * SECTOR:
            try:
                data = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            if data >= FS_START + fs_sectors * SECTOR:
                break
            hole = min(os.lseek(fd, data, os.SEEK_HOLE), FS_START + fs_sectors * SECTOR)
            source.seek(data)
            target.seek(data - FS_START)
            left = hole - data
            while left:
                block = source.read(min(left, 8 * MIB))
                target.write(block)
                left -= len(block)
            at = hole
        applied = [i for i in range(base + 1) if not entries[i][2] & (LOG_FLUSH | LOG_DISCARD)] + list(extra)
        for index in applied:
            sector, sectors, _, data = entries[index]
            if lo <= sector < hi:
                target.seek((sector - lo) * SECTOR)
                target.write(log[data:data + min(sectors, hi - sector) * SECTOR])


class Mounted:
    """A state of ext4, xfs or btrfs, mounted on a loop device."""

    def __init__(self, kind, image, point):
        self.kind, self.image, self.point = kind, image, point

    def mount(self):
        os.makedirs(self.point, exist_ok=True)
        # The states of one file system share its UUID, which xfs refuses to
        # see twice unless told.
        kind, options = ("xfs", "loop,nouuid") if self.kind.startswith("xfs") else (self.kind, "loop")
        result = run(["mount", "-t", kind, "-o", options, self.image, self.point])
        return "" if result.returncode == 0 else result.stdout.decode()[-400:]

    def unmount(self):
        run(["umount", self.point])


def repair(kind, image):
    """What a user's system does with the disk after a power cut."""
    if kind == "ext4":
        fixed = run(["e2fsck", "-fy", image])
        return "" if fixed.returncode < 4 else "e2fsck: " + fixed.stdout.decode()[-300:]
    if kind == "vfat":
        fixed = run(["fsck.vfat", "-a", "-w", image])
        return "" if fixed.returncode < 2 else "fsck.vfat: " + fixed.stdout.decode()[-300:]
    if kind == "exfat":
        fixed = run(["fsck.exfat", "-y", image])
        return "" if fixed.returncode < 4 else "fsck.exfat: " + fixed.stdout.decode()[-300:]
    return ""  # xfs and btrfs: the log is replayed on mount


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, NotADirectoryError, IsADirectoryError):
        return None


EMPTY = digest(b"")


def examine(lookup, files, installed, fat_like):
    """Losses and wrong final names in a state's kit folder; lookup gives a
    file's digest by its path in the kit folder, or None."""
    found = {"lost": [], "wrong": [], "emptied": 0, "not installed": []}
    for name, data in files.items():
        folder = target_folder(name)
        whole = digest(data)
        source = lookup(name)
        target = lookup(f"{folder}/{name}")
        if source != whole and target != whole:
            found["lost"].append(name)
        if target is not None and target != whole and target != (digest(older_file(name)) if name in OLDER else None):
            if fat_like and target == EMPTY and source == whole:
                found["emptied"] += 1
            else:
                found["wrong"].append(f"{folder}/{name}")
        if installed and (source is not None or target != whole):
            found["not installed"].append(name)
    return found


def state_problems(lookup, files, installed, fat_like, notes):
    found = examine(lookup, files, installed, fat_like)
    notes["lost"] = len(found["lost"])
    notes["emptied"] = found["emptied"]
    problems = []
    if found["lost"]:
        problems.append(f"{len(found['lost'])} kit files lost, e.g. {found['lost'][:3]}")
    if found["wrong"]:
        problems.append(f"{len(found['wrong'])} final names hold neither copy, e.g. {found['wrong'][:3]}")
    if found["not installed"]:
        problems.append(f"the run had reported success, but {len(found['not installed'])} kit files "
                        f"are not installed, e.g. {found['not installed'][:3]}")
    if lookup(STAYS) != digest(b"stays in the kit folder"):
        problems.append(f"{STAYS} is gone")
    return problems


def rerun_problems(lookup, report, status, files, notes):
    """The kit folder after the next run, as the user starts it after the
    power cut: each kit file whole in INCLUDE or LIB, or whole in the kit
    and named in the report."""
    lost, unreported = [], []
    for name, data in files.items():
        whole = digest(data)
        if lookup(f"{target_folder(name)}/{name}") == whole:
            continue
        if lookup(name) == whole:
            if name not in report:
                unreported.append(name)
        else:
            lost.append(name)
    notes["lost after the next run"] = len(lost)
    problems = []
    if lost:
        problems.append(f"after the next run (exit {status}) {len(lost)} kit files are whole nowhere, "
                        f"e.g. {lost[:3]}")
    if unreported:
        problems.append(f"after the next run {len(unreported)} kit files stay in the kit unreported, "
                        f"e.g. {unreported[:3]}")
    return problems


def host_lookup(kit):
    def lookup(path):
        data = read(os.path.join(kit, path))
        return None if data is None else digest(data)
    return lookup


def built_state(work, kind, role, number, state):
    """The state's file system image, repaired; or why it could not be."""
    fs_sectors = FILE_SYSTEMS[kind][0] * MIB // SECTOR
    log, entries = read_log(os.path.join(work, f"{kind}-{role}.log"))
    place = os.path.join(work, "states", f"{kind}-{role}-{number}")
    os.makedirs(place, exist_ok=True)
    image = os.path.join(place, "fs")
    build_state(log, entries, state, os.path.join(work, f"{kind}-{role}.base"), fs_sectors, image)
    return place, image, repair(kind, image)


def check_on_host(job):
    (work, program, kind, role, number, state, status) = job
    label = state[0]
    problems, notes = [], {}
    place, image, why = built_state(work, kind, role, number, state)
    try:
        if why:
            return label, [f"could not be repaired: {why}"], notes
        mounted = Mounted(kind, image, os.path.join(place, "mnt"))
        why = mounted.mount()
        if why:
            return label, [f"could not be mounted: {why}"], notes
        try:
            kit = os.path.join(mounted.point, "kit")
            files = kit_files(headers(kind))
            problems = state_problems(host_lookup(kit), files, state[3] and status == 0, False, notes)
            if role == "installer" and os.path.isdir(kit):
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
                try:
                    done = subprocess.run([program], cwd=kit, env=env, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT, timeout=300)
                    problems += rerun_problems(host_lookup(kit), done.stdout.decode(errors="replace"),
                                               done.returncode, files, notes)
                except subprocess.TimeoutExpired:
                    problems.append("the next run did not end")
        finally:
            mounted.unmount()
    finally:
        shutil.rmtree(place, ignore_errors=True)
    return label, problems, notes


# FAT32 and exFAT: the states are repaired on the host and written one after
# another into one disk; the virtual machine mounts each with its own
# driver, lists the digests of the kit folder's files, runs the installer
# once more (installer states) and lists them again, and writes what it saw
# into a second disk, one MiB per state.
SLOT_RESULTS = MIB


def build_for_guest(job):
    (work, program, kind, role, number, state, status) = job
    place, image, why = built_state(work, kind, role, number, state)
    return place, image, why


def guest_prepare(work, kinds):
    plans = plan_states(work, kinds)
    slot = max(FILE_SYSTEMS[kind][0] for kind in kinds) * MIB
    with pool() as workers:
        built = workers.map(build_for_guest, plans, chunksize=1)
    disk = os.path.join(work, "guest-states.disk")
    with open(disk, "wb") as f:
        f.truncate(max(1, len(plans)) * slot)
    listed = []
    with open(disk, "r+b") as target:
        for number, (plan, (place, image, why)) in enumerate(zip(plans, built)):
            if not why:
                with open(image, "rb") as source:
                    target.seek(number * slot)
                    while True:
                        block = source.read(8 * MIB)
                        if not block:
                            break
                        if block.count(0) == len(block):
                            target.seek(len(block), os.SEEK_CUR)
                        else:
                            target.write(block)
            shutil.rmtree(place, ignore_errors=True)
            listed.append({"kind": plan[2], "role": plan[3], "label": plan[5][0], "installed": plan[5][3],
                           "status": plan[6], "repair": why})
    with open(os.path.join(work, "guest-states.json"), "w") as f:
        json.dump(listed, f)
    with open(os.path.join(work, "guest-states"), "w") as f:
        for number, item in enumerate(listed):
            if not item["repair"]:
                f.write(f"{number} {number * slot} {item['kind']} {int(item['role'] == 'installer')}\n")
    results = os.path.join(work, "guest-results.disk")
    with open(results, "wb") as f:
        f.write(b"LUMENAR-RESULTS\n".ljust(SECTOR, b"\0"))
        f.truncate(SECTOR + max(1, len(plans)) * SLOT_RESULTS)
    return 0


def guest_inventory(text):
    listed = {}
    for line in text.splitlines():
        parts = line.split(None, 1)
        if len(parts) == 2 and parts[1].startswith("./"):
            listed[parts[1][2:]] = parts[0]
    return listed.get


def guest_check(work, kinds):
    with open(os.path.join(work, "guest-states.json")) as f:
        listed = json.load(f)
    outcomes = []
    with open(os.path.join(work, "guest-results.disk"), "rb") as results:
        for number, item in enumerate(listed):
            kind, role = item["kind"], item["role"]
            notes = {}
            if item["repair"]:
                outcomes.append((kind, role, item["label"], [f"could not be repaired: {item['repair']}"], notes))
                continue
            results.seek(SECTOR + number * SLOT_RESULTS)
            text = results.read(SLOT_RESULTS).split(b"\0", 1)[0].decode(errors="replace")
            sections = {}
            for part in ("\n" + text).split("\n== ")[1:]:
                head, _, body = part.partition("\n")
                sections[head.split(" ", 1)[0]] = (head, body)
            if "end" not in sections:
                outcomes.append((kind, role, item["label"], ["the virtual machine did not check it: "
                                                             + text[:300]], notes))
                continue
            files = kit_files(headers(kind))
            if "before" not in sections:
                problems = ["could not be mounted: " + text[:300]]
            else:
                problems = state_problems(guest_inventory(sections["before"][1]), files,
                                          item["installed"] and item["status"] == 0, True, notes)
            if role == "installer" and "after" in sections:
                status = sections["status"][0].split(" ", 1)[1] if "status" in sections else "?"
                problems += rerun_problems(guest_inventory(sections["after"][1]), sections["output"][1],
                                           status, files, notes)
            outcomes.append((kind, role, item["label"], problems, notes))
    return summarize(outcomes, [])


def worker_start():
    # The pool ends its workers with SIGTERM when its work is done.
    signal.signal(signal.SIGTERM, signal.SIG_DFL)


def pool():
    return multiprocessing.Pool(jobs(), initializer=worker_start)


def jobs():
    return int(os.environ.get("LUMENAR_CRASH_JOBS", str(min(4, os.cpu_count() or 1))))


def plan_states(work, kinds, failures=None):
    """Per file system and run, the chosen states, as jobs."""
    budget = int(os.environ.get("LUMENAR_CRASH_STATES", "32"))
    seed = int(os.environ.get("LUMENAR_CRASH_SEED", "1"))
    failures = [] if failures is None else failures
    plans = []
    for kind in kinds:
        fs_sectors = FILE_SYSTEMS[kind][0] * MIB // SECTOR
        for role in ROLES:
            try:
                log, entries = read_log(os.path.join(work, f"{kind}-{role}.log"))
            except ValueError as error:
                failures.append(f"{kind}, {role}: {error}")
                continue
            start, end, status = markers(log, entries, fs_sectors)
            if start is None or end is None:
                failures.append(f"{kind}, {role}: the run's markers are not in the log (start {start}, end {end})")
                continue
            output = read_output(os.path.join(work, f"{kind}-{role}.disk"), fs_sectors)
            flushes = sum(1 for e in entries[start:end] if e[2] & LOG_FLUSH)
            writes = sum(1 for e in entries[start:end] if not e[2] & (LOG_FLUSH | LOG_DISCARD))
            print(f"{kind}, {role}: exit status {status}, {writes} writes and {flushes} flushes during the run; "
                  f"output: {output.strip()[:200]!r}")
            if role == "installer" and status != 0:
                failures.append(f"{kind}, installer: the run in the virtual machine failed ({status}): {output[:300]}")
            rng = random.Random(seed * 1000003 + zlib.crc32(f"{kind}-{role}".encode()))
            # The control only has to show that the rig sees a loss.
            states = choose_states(entries, start, end, fs_sectors, budget if role == "installer" else
                                   max(8, budget // 4), rng)
            plans += [(work, None, kind, role, n, state, status) for n, state in enumerate(states)]
    return plans


def summarize(outcomes, failures):
    summary = {}
    for kind, role, label, problems, notes in outcomes:
        entry = summary.setdefault((kind, role), {"states": 0, "failed": 0, "lossy": 0, "most lost": 0,
                                                   "emptied": 0, "rerun lost": 0})
        entry["states"] += 1
        entry["failed"] += bool(problems)
        entry["lossy"] += bool(notes.get("lost"))
        entry["most lost"] = max(entry["most lost"], notes.get("lost", 0))
        entry["emptied"] += bool(notes.get("emptied"))
        entry["rerun lost"] += bool(notes.get("lost after the next run"))
        if problems and role == "installer":
            for problem in problems:
                failures.append(f"{kind}, installer, {label}: {problem}")
    for (kind, role), entry in summary.items():
        print(f"  {kind:12} {role:9}  {entry['states']:3} states, {entry['failed']:3} failing, "
              f"{entry['lossy']:3} losing files (at most {entry['most lost']}), "
              f"{entry['emptied']:3} with a final name emptied by the checker"
              + (f", {entry['rerun lost']:3} losing files in the next run" if role == "installer" else ""))
        if role == "control" and entry["lossy"] == 0:
            failures.append(f"{kind}: cp + rm lost nothing in {entry['states']} states: the test cannot see a loss")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


def check(work, program, kinds):
    failures = []
    plans = [(p[0], program) + p[2:] for p in plan_states(work, kinds, failures)]
    began = time.monotonic()
    with pool() as workers:
        results = workers.map(check_on_host, plans, chunksize=1)
    print(f"{len(plans)} crash states checked in {time.monotonic() - began:.1f} s, {jobs()} at a time")
    return summarize([(plan[2], plan[3]) + result for plan, result in zip(plans, results)], failures)


def read_output(disk, fs_sectors):
    with open(disk, "rb") as f:
        f.seek(FS_START + fs_sectors * SECTOR + 8 * SECTOR)
        return f.read(64 * 1024).split(b"\0", 1)[0].decode(errors="replace")


def main():
    # Ended from outside (ctest's time limit), the checks stop; the calling
    # script unmounts and detaches what they left.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("crash states: ended from outside"))
    command, work, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    if command == "prepare":
        prepare(work, rest)
        return 0
    if command == "check":
        return check(work, os.path.realpath(rest[0]), rest[1:])
    if command == "guest-prepare":
        return guest_prepare(work, rest)
    if command == "guest-check":
        return guest_check(work, rest)
    sys.exit("usage: crash_states.py prepare|check|guest-prepare|guest-check WORK [PROGRAM] FS...")


if __name__ == "__main__":
    sys.exit(main())
