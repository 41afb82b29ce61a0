#!/usr/bin/python3
"""The explorer's server side, timed over HTTP as the page asks.

    /usr/bin/python3 bench/explore_bench.py [--build build] [--runs 20] [VIDEO ...]

For each video (by default made scenes of 960 x 540 and 1920 x 1080, 24
frames) and each viewer: a setting change on the same step, and a jump to
another step, each from the request to every picture of the answer fetched
(the round trip over 127.0.0.1 included, the browser's decoding not); the
medians and the worst. For the corner viewer also a detection setting new on
each request at step 2, whose carried counts are counted afresh. Then the
cost of encoding one step's pictures as the server does (the export's PNG
writer, libdeflate at its fastest level) against Pillow's PNG at zlib level
1 and lossless WebP, all on one thread.
"""

import argparse
import http.client
import io
import json
import os
import random
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SCENES = [(960, 540), (1920, 1080)]
SCENE_FRAMES = 24
# A setting each viewer changes between requests, and the values it takes.
CHANGED = {"pelmar": ("max_corners", (200, 300)), "sudrik": ("canny_low", (10, 20))}
# The corner viewer's setting whose every new value asks for its carried
# counts afresh: a value not asked before on each request.
FRESH = ("max_corners", 301)
ADDRESS = re.compile(r"http://127\.0\.0\.1:([0-9]+)/#token=(\S+)")


class Client:
    def __init__(self, port, token):
        self.connection = http.client.HTTPConnection("127.0.0.1", port)
        self.headers = {"Host": f"127.0.0.1:{port}", "X-Explore-Token": token}

    def get(self, path):
        self.connection.request("GET", path, headers=self.headers)
        answer = self.connection.getresponse()
        data = answer.read()
        if answer.status != 200:
            raise RuntimeError(f"{path}: {answer.status} {data[:200]!r}")
        return data

    def step_seconds(self, step, name, value):
        """From the request to every picture of the answer fetched."""
        started = time.perf_counter()
        answer = json.loads(self.get(f"/api/step?step={step}&{name}={value}"))
        for paths in answer["pictures"].values():
            for path in paths:
                self.get(path)
        return time.perf_counter() - started


def figures(seconds):
    ms = sorted(1000 * s for s in seconds)
    return f"median {statistics.median(ms):7.1f} ms, worst {ms[-1]:7.1f} ms"


def time_server(build, viewer, video, runs):
    out = tempfile.mkdtemp()
    environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    process = subprocess.Popen([os.path.join(build, "viewer-explore"), viewer, video, "--no-browser", "--out", out],
                               stdout=subprocess.PIPE, text=True, env=environment)
    try:
        found = ADDRESS.fullmatch(process.stdout.readline().strip())
        client = Client(int(found.group(1)), found.group(2))
        steps = json.loads(client.get("/api/info"))["steps"]
        name, values = CHANGED[viewer]
        client.step_seconds(steps, name, values[0])  # the corner viewer's counts, once, before timing
        change = [client.step_seconds(2, name, values[i % 2]) for i in range(runs)]
        rng = random.Random(1)
        jump = [client.step_seconds(rng.randint(1, steps), name, values[0]) for _ in range(runs)]
        line = f"  {viewer}: setting change {figures(change)}; jump {figures(jump)}"
        if viewer == "pelmar":
            fresh_name, first = FRESH
            fresh = [client.step_seconds(2, fresh_name, first + i) for i in range(runs)]
            line += f"; new detection setting {figures(fresh)}"
        print(line)
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait()


def time_encoders(build, video, runs):
    sys.path.insert(0, os.path.join(build, "python"))
    import numpy as np
    from PIL import Image
    import corner_line_viewers as clv
    from corner_line_viewers import _native

    with clv.open(video) as v:
        windows = dict(v.sudrik_step(2).windows)
        windows.update({f"pelmar {k}": w for k, w in v.pelmar_step(1).windows.items()})

    def pillow(picture, **options):
        image = Image.fromarray(np.where(picture > 0, 255, 0).astype(np.uint8) if picture.dtype != np.uint8
                                else picture[:, :, ::-1] if picture.ndim == 3 else picture)
        buffer = io.BytesIO()
        image.save(buffer, **options)
        return buffer.getvalue()

    coders = {"export's PNG (libdeflate 1)": _native.window_png,
              "Pillow PNG (zlib 1)": lambda p: pillow(p, format="PNG", compress_level=1),
              "Pillow WebP lossless": lambda p: pillow(p, format="WEBP", lossless=True, quality=0, method=0)}
    for name, picture in windows.items():
        parts = []
        for coder, encode in coders.items():
            seconds, data = [], b""
            for _ in range(runs):
                started = time.perf_counter()
                data = encode(picture)
                seconds.append(time.perf_counter() - started)
            parts.append(f"{coder} {1000 * statistics.median(seconds):6.1f} ms {len(data) // 1024:5d} KiB")
        print(f"  {name:14s} {picture.shape}: " + "; ".join(parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("videos", nargs="*")
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=20)
    arguments = parser.parse_args()
    videos = arguments.videos
    if not videos:
        folder = tempfile.mkdtemp()
        for width, height in SCENES:
            path = os.path.join(folder, f"scene-{width}x{height}.mp4")
            subprocess.run([os.path.join(arguments.build, "make_scene"), path, str(width), str(height),
                            str(SCENE_FRAMES)], check=True, stdout=subprocess.DEVNULL)
            videos.append(path)
    for video in videos:
        print(video)
        for viewer in ("sudrik", "pelmar"):
            time_server(arguments.build, viewer, video, arguments.runs)
        time_encoders(arguments.build, video, arguments.runs)


if __name__ == "__main__":
    main()
