#!/usr/bin/env python3
"""Moves identical fresh kits under Wine with the installer, with an earlier
build of it when one is given, and with the system's plain CopyFileA and
DeleteFileA (wine_plain_move.c), in a turning order, and prints the medians
and the paired ratios installer / plain copy. With --count it also runs each
program once per kit with Wine's server trace and strace, and prints the
server requests and the whole-folder reads per file."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LIBRARIES, LIBRARY_BYTES, HEADER_BYTES = 10, 1_000_000, 4096


def make_kit(folder, headers):
    os.makedirs(folder)
    header = os.urandom(HEADER_BYTES)
    library = os.urandom(LIBRARY_BYTES)
    for i in range(headers):
        with open(os.path.join(folder, f"lumenar_{i:05d}.h"), "wb") as out:
            out.write(header)
    for i in range(LIBRARIES):
        with open(os.path.join(folder, f"lumenar_{i:02d}.lib"), "wb") as out:
            out.write(library)


def check_moved(folder, headers):
    left = [n for n in os.listdir(folder) if n.endswith((".h", ".lib"))]
    include = len(os.listdir(os.path.join(folder, "INCLUDE")))
    lib = len(os.listdir(os.path.join(folder, "LIB")))
    if left or include != headers or lib != LIBRARIES:
        sys.exit(f"{folder}: not everything moved ({len(left)} left, {include} headers, {lib} libraries)")


def run(program, folder, env, extra=()):
    # Standard error goes nowhere: Wine's services, started
    # by the first run of a server, inherit it and live on, so a pipe would
    # not end with the program.
    start = time.monotonic()
    done = subprocess.run([*extra, "wine", program], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    return elapsed, done


def count(program, template, work, headers, env):
    """Server requests (Wine's +server trace) and whole-folder reads
    (getdents64 calls that reach a folder's end) per kit file. The server
    and its services are started first, so that only the program's own
    requests, and its own folder reads, are counted."""
    files = headers + LIBRARIES
    folder = os.path.join(work, "count")
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    trace = os.path.join(work, "server.log")
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    with open(trace, "wb") as out:
        subprocess.run(["wineserver", "-p", "-d1"], env=env, stderr=out)
    run(program, empty, env)
    time.sleep(1)
    before = os.path.getsize(trace)
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(template, folder)
    run(program, folder, env)
    with open(trace, "rb") as lines:
        lines.seek(before)
        requests = sum(1 for line in lines if re.match(rb"^[0-9a-f]{4}: \w+\( ", line))
    shutil.rmtree(folder)
    shutil.copytree(template, folder)
    log = os.path.join(work, "strace.log")
    run(program, folder, env, ["strace", "-f", "-qq", "-e", "trace=getdents64", "-o", log])
    with open(log) as lines:
        ends = sum(1 for line in lines if re.search(r"getdents64\(.*\) = 0$", line))
    shutil.rmtree(folder)
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-p"], env=env)
    run(program, empty, env)
    return requests / files, ends / files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer", required=True)
    parser.add_argument("--before", help="an earlier build of the installer, to compare")
    parser.add_argument("--plain", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--headers", default="1000,5000")
    parser.add_argument("--dir", help="where the kits are made (default: a temporary folder)")
    parser.add_argument("--count", action="store_true")
    args = parser.parse_args()

    tools = [("installer", os.path.abspath(args.installer)), ("plain", os.path.abspath(args.plain))]
    if args.before:
        tools.insert(1, ("before", os.path.abspath(args.before)))
    work = tempfile.mkdtemp(prefix="lumenar-wine-bench-", dir=args.dir)
    env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=d;winedbg.exe=d")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    if "WINEPREFIX" not in env:
        env["WINEPREFIX"] = os.path.join(work, "prefix")
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        print(f"| headers (4 KiB) + {LIBRARIES} libs of 1 MB | " + " | ".join(
            f"{name} (median s)" for name, _ in tools) + " | installer / plain (paired) |"
            + (" before / plain (paired) |" if args.before else ""))
        print("|---" * (len(tools) + 2 + bool(args.before)) + "|")
        counts = []
        for headers in [int(h) for h in args.headers.split(",")]:
            template = os.path.join(work, f"template-{headers}")
            make_kit(template, headers)
            subprocess.run(["wineserver", "-p"], env=env)
            # One untimed run starts the server's services, which the first
            # timed run would otherwise pay for.
            empty = os.path.join(work, "empty")
            os.makedirs(empty, exist_ok=True)
            run(tools[-1][1], empty, env)
            times = {name: [] for name, _ in tools}
            for round_ in range(args.runs):
                order = tools[round_ % len(tools):] + tools[:round_ % len(tools)]
                for name, program in order:
                    folder = os.path.join(work, "kit")
                    shutil.rmtree(folder, ignore_errors=True)
                    shutil.copytree(template, folder)
                    subprocess.run(["sync"])
                    elapsed, done = run(program, folder, env)
                    if done.returncode != 0:
                        sys.exit(f"{name} exited with {done.returncode}")
                    check_moved(folder, headers)
                    times[name].append(elapsed)
            paired = statistics.median(i / p for i, p in zip(times["installer"], times["plain"]))
            row = [f"{headers:,}"] + [f"{statistics.median(times[name]):.2f}" for name, _ in tools]
            row.append(f"{paired:.2f}")
            if args.before:
                row.append(f"{statistics.median(b / p for b, p in zip(times['before'], times['plain'])):.2f}")
            print("| " + " | ".join(row) + " |", flush=True)
            if args.count:
                for name, program in tools:
                    counts.append((headers, name) + count(program, template, work, headers, env))
            shutil.rmtree(template)
        if counts:
            print("\n| headers | program | server requests per file | whole-folder reads per file |")
            print("|---|---|---|---|")
            for headers, name, requests, reads in counts:
                print(f"| {headers:,} | {name} | {requests:.1f} | {reads:.2f} |")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
