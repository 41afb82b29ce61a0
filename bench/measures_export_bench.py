#!/usr/bin/python3
"""What viewer-export --measures costs: each viewer's export of VIDEO with
its measures against the same export without, tables only and with every
picture, in paired runs.

    /usr/bin/python3 bench/measures_export_bench.py VIDEO [--build build] [--pairs 7] [--times N]

Each run is viewer_bench's --child-export (the export in a process of its
own, timed inside it, so the process's start is left out), into a fresh
folder among the system's temporary files; the two of a pair run one after
the other, the first of each pair alternating between them, so that a busy
machine slows both alike. The figure is the median of the pairs' ratios
(with / without), against the goal of at most 1.15. --times N makes VIDEO N
times over first, its packets copied (viewer_bench's long clips), so that
a run's start and end are a small part of it.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

GOAL = 1.15
VIEWERS = ("pelmar", "sudrik")
MODES = (("tables only", "tables"), ("with pictures", "durable"))
MEASURED = "+measures"


def export_seconds(build, viewer, video, folder, mode):
    """One export in its own process: its seconds, as the child prints them."""
    done = subprocess.run([os.path.join(build, "viewer_bench"), "--child-export", viewer, video, folder, mode],
                          check=True, capture_output=True, text=True)
    figures = dict(item.split("=") for item in done.stdout.split())
    if figures["status"] != "0":
        raise RuntimeError(f"{viewer} {mode}: the export failed")
    shutil.rmtree(folder)
    return float(figures["seconds"])


def long_clip(build, video, times, scratch):
    """VIDEO times over, as viewer_bench --times makes it."""
    out = os.path.join(scratch, f"long_x{times}{os.path.splitext(video)[1]}")
    subprocess.run([os.path.join(build, "viewer_bench"), "--child-copy", video, out, str(times)], check=True)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("video")
    parser.add_argument("--build", default="build")
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--times", type=int, default=1)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="measures_export_bench_")
    try:
        video = long_clip(args.build, args.video, args.times, scratch) if args.times > 1 else args.video
        print(f"{args.video}{f', {args.times} times over' if args.times > 1 else ''}: medians of {args.pairs} pairs")
        print(f"{'viewer':8} {'export':14} {'without s':>10} {'with s':>8} {'with/without':>13}  goal {GOAL}")
        for viewer in VIEWERS:
            for name, mode in MODES:
                without, measured, ratios = [], [], []
                for pair in range(args.pairs):
                    folder = os.path.join(scratch, "out")
                    order = (mode, mode + MEASURED) if pair % 2 == 0 else (mode + MEASURED, mode)
                    seconds = {m: export_seconds(args.build, viewer, video, folder, m) for m in order}
                    without.append(seconds[mode])
                    measured.append(seconds[mode + MEASURED])
                    ratios.append(measured[-1] / without[-1])
                ratio = statistics.median(ratios)
                print(f"{viewer:8} {name:14} {statistics.median(without):10.3f} {statistics.median(measured):8.3f} "
                      f"{ratio:13.3f}  {'within' if ratio <= GOAL else 'PAST'} (pairs {min(ratios):.3f} to "
                      f"{max(ratios):.3f})", flush=True)
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
