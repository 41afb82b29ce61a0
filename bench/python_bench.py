#!/usr/bin/python3
"""What the Python package costs beside the viewers, and what the batch gains.

    /usr/bin/python3 bench/python_bench.py VIDEO [--build build] [--runs 5] [--batch-videos 8] [--workers 4]

- For each viewer, a loop over pelmar_steps / sudrik_steps that takes every
  step's arrays and does nothing else, against the viewer's whole run with
  every key answered at once (viewer_bench's own no-look run, in a process of
  its own), in turns, run against run: the ratio of the medians.
- The batch: BATCH_VIDEOS copies of VIDEO through python3 -m
  corner_line_viewers.batch sudrik on a local cluster of WORKERS processes,
  against the same on one worker, one video after another: the speed-up.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, environment=None):
    started = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=environment)
    return time.monotonic() - started


def viewer_seconds(build, viewer, video):
    """The viewer's whole run, timed inside its own process (start-up left out)."""
    done = subprocess.run([os.path.join(build, "viewer_bench"), "--child-run", viewer, video, "0", "-1"], check=True,
                          capture_output=True, text=True)
    figures = dict(item.split("=") for item in done.stdout.split())
    return float(figures["seconds"])


LOOP = """
import sys, time, corner_line_viewers as clv
started = time.monotonic()
for step in getattr(clv, sys.argv[1] + "_steps")(sys.argv[2]):
    pass
print(time.monotonic() - started)
"""


def loop_seconds(build, viewer, video):
    environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    done = subprocess.run([sys.executable, "-c", LOOP, viewer, video], check=True, capture_output=True, text=True,
                          env=environment)
    return float(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("video")
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--batch-videos", type=int, default=8)
    parser.add_argument("--workers", type=int, default=4)
    args = parser.parse_args()
    print(f"{'viewer':8} {'viewer s':>9} {'loop s':>9} {'loop/viewer':>12}")
    for viewer in ("pelmar", "sudrik"):
        viewers, loops = [], []
        for _ in range(args.runs):
            viewers.append(viewer_seconds(args.build, viewer, args.video))
            loops.append(loop_seconds(args.build, viewer, args.video))
        v, l = statistics.median(viewers), statistics.median(loops)
        print(f"{viewer:8} {v:9.3f} {l:9.3f} {l / v:12.2f}")

    scratch = tempfile.mkdtemp(prefix="python_bench_")
    try:
        copies = []
        for i in range(args.batch_videos):
            copies.append(os.path.join(scratch, f"clip{i}{os.path.splitext(args.video)[1]}"))
            shutil.copyfile(args.video, copies[-1])
        environment = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
        batch = [sys.executable, "-m", "corner_line_viewers.batch", "sudrik"]
        seconds = {}
        for workers in (1, args.workers):
            out = os.path.join(scratch, f"out{workers}")
            seconds[workers] = timed(batch + [out, *copies, "--workers", str(workers)], environment)
            shutil.rmtree(out)
        print(f"batch of {args.batch_videos} videos: {seconds[1]:.1f} s on 1 worker, "
              f"{seconds[args.workers]:.1f} s on {args.workers}: {seconds[1] / seconds[args.workers]:.2f} x as fast")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
