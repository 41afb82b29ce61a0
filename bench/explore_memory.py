#!/usr/bin/python3
"""The explorer's memory under load: its resident size while clients ask
for steps, and while exports are asked for at once.

    /usr/bin/python3 bench/explore_memory.py [--build build] [--viewer pelmar] [--clients 10] [--seconds 60]
        [--exports 10] [VIDEO]

VIDEO (by default ../shared/data/lanes.mp4, else a made scene of 960 x 540)
under a viewer (the corner viewer by default): CLIENTS threads each asking,
for SECONDS, a random step at a random setting (the corner viewer's
quality level, whose every value has corner counts of its own; the line
viewer's Canny threshold) and fetching its pictures, and now and then the
plots at that setting, as the page does; the server's resident size
sampled (its peak, and where it ends).
Then EXPORTS exports asked for at once, and the peak while they run. The
explorer's package is the one PYTHONPATH names, else the build's.
"""

import argparse
import http.client
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

SHARED_VIDEO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "lanes.mp4")
TOKEN = re.compile(r"http://127\.0\.0\.1:([0-9]+)/[#?]token=(\S+)")
SAMPLE_SECONDS = 0.1
MiB = 1 << 20


def resident(pid):
    """The process's resident bytes (VmRSS)."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class Sampler:
    """The process's resident size, sampled on a thread: its peak."""

    def __init__(self, pid):
        self.pid, self.peak, self._stop = pid, 0, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(SAMPLE_SECONDS):
            self.peak = max(self.peak, resident(self.pid))

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def ask(port, token, path, method="GET", body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    try:
        headers = {"Host": f"127.0.0.1:{port}", "X-Explore-Token": token}
        connection.request(method, path, body=body, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


# A setting each viewer's clients change, and a random value of it.
SETTING = {"pelmar": lambda rng: f"quality_level={rng.uniform(0.005, 0.05):.4f}",
           "sudrik": lambda rng: f"canny_high={rng.randint(100, 300)}"}
PLOTS_EVERY = 5  # requests for a step between two for the plots


def client(port, token, viewer, steps, until, seed, answered):
    """Asks until then; each step answered (not overtaken) is counted into answered."""
    rng = random.Random(seed)
    while time.monotonic() < until:
        setting = SETTING[viewer](rng)
        status, data = ask(port, token, f"/api/step?step={rng.randint(1, steps)}&{setting}")
        if status == 200:
            answered.append(1)
            for paths in json.loads(data)["pictures"].values():
                for path in paths:
                    ask(port, token, path)
        if rng.randrange(PLOTS_EVERY) == 0:
            ask(port, token, f"/api/plots?{setting}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("video", nargs="?")
    parser.add_argument("--build", default="build")
    parser.add_argument("--viewer", choices=sorted(SETTING), default="pelmar")
    parser.add_argument("--clients", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--exports", type=int, default=10)
    arguments = parser.parse_args()
    work = tempfile.mkdtemp()
    video = arguments.video or (SHARED_VIDEO if os.path.exists(SHARED_VIDEO) else os.path.join(work, "scene.mp4"))
    if not os.path.exists(video):
        subprocess.run([os.path.join(arguments.build, "make_scene"), video, "960", "540", "221"], check=True,
                       stdout=subprocess.DEVNULL)
    environment = dict(os.environ)
    environment.setdefault("PYTHONPATH", os.path.join(arguments.build, "python"))
    process = subprocess.Popen([os.path.join(arguments.build, "viewer-explore"), arguments.viewer, video, "--no-browser",
                                "--out", work], stdout=subprocess.PIPE, text=True, env=environment)
    try:
        port, token = TOKEN.match(process.stdout.readline()).groups()
        port = int(port)
        steps = json.loads(ask(port, token, "/api/info")[1])["steps"]
        print(f"{video}: {steps} steps; at the start {resident(process.pid) / MiB:.0f} MiB")
        sampler = Sampler(process.pid)
        until = time.monotonic() + arguments.seconds
        answered = []
        clients = [threading.Thread(target=client, args=(port, token, arguments.viewer, steps, until, n, answered))
                   for n in range(arguments.clients)]
        for each in clients:
            each.start()
        for each in clients:
            each.join()
        print(f"{arguments.clients} clients for {arguments.seconds:g} s: {len(answered)} steps answered, "
              f"peak {sampler.stop() / MiB:.0f} MiB, then {resident(process.pid) / MiB:.0f} MiB")
        sampler = Sampler(process.pid)
        started = time.monotonic()
        asked = [json.loads(ask(port, token, "/api/export", "POST", json.dumps({"settings": {}}))[1])
                 for _ in range(arguments.exports)]
        for each in asked:
            while json.loads(ask(port, token, f"/api/export/{each['id']}")[1])["state"] in ("queued", "running"):
                time.sleep(0.2)
        print(f"{arguments.exports} exports asked at once: done in {time.monotonic() - started:.1f} s, "
              f"peak {sampler.stop() / MiB:.0f} MiB, then {resident(process.pid) / MiB:.0f} MiB")
    finally:
        process.send_signal(signal.SIGTERM)
        process.wait(120)
        subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    sys.exit(main())
