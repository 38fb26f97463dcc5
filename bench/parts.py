#!/usr/bin/env python3
"""Prices the installer's per-file steps: moves identical fresh copies of a
kit of headers with the bare loop plus one step after another (bench/parts.c)
and with the installer, interleaved, and prints each median over the rounds
of variant / bare loop within a round."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from bench import make_template, run

VARIANTS = [
    ("", "bare loop, the folder's order"),
    ("i", "+ inode order"),
    ("is", "+ fstat of the source"),
    ("ist", "+ unnamed copy, linked when whole"),
    ("istm", "+ times"),
    ("istma", "+ absolute target path"),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--parts", required=True)
    parser.add_argument("--measure", required=True)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--headers", type=int, default=5000)
    parser.add_argument("--bytes", type=int, default=8192, help="bytes per header")
    parser.add_argument("--steps", default=",".join(steps for steps, _ in VARIANTS),
                        help="which variants to run besides the bare loop, by their letters")
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()

    chosen = set(args.steps.split(",")) | {""}
    tools = {label: [os.path.abspath(args.parts), steps] for steps, label in VARIANTS if steps in chosen}
    tools["installer"] = [os.path.abspath(args.installer)]
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    work = tempfile.mkdtemp(prefix="lumenar-parts-", dir=args.dir)
    try:
        for shuffled in (False, True):
            template = os.path.join(work, "template")
            make_template(template, args.headers, args.bytes, 0, 0, shuffled)
            times = {tool: [] for tool in tools}
            order = list(tools)
            for round_index in range(args.runs):
                for tool in order[round_index % len(order):] + order[:round_index % len(order)]:
                    kit = os.path.join(work, "kit")
                    shutil.rmtree(kit, ignore_errors=True)
                    subprocess.run(["cp", "-a", template, kit], check=True)
                    os.sync()
                    seconds, _, status = run(os.path.abspath(args.measure), tools[tool], kit, env)
                    if status != 0 or any(name.endswith(".h") for name in os.listdir(kit)):
                        sys.exit(f"{tool} did not move the kit")
                    times[tool].append(seconds)
            shutil.rmtree(os.path.join(work, "kit"), ignore_errors=True)
            shutil.rmtree(template)
            bare = times[VARIANTS[0][1]]
            print(f"\n{args.headers} headers of {args.bytes} bytes{', made in a shuffled order' if shuffled else ''}"
                  f"  ({args.runs} rounds)")
            print(f"  {'variant':<36} {'median':>11} {'variant / bare loop, paired':>28}")
            for tool, values in times.items():
                paired = statistics.median(v / b for v, b in zip(values, bare))
                print(f"  {tool:<36} {statistics.median(values) * 1000:>8.2f} ms {paired:>28.3f}")
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
