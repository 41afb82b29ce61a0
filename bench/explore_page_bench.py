#!/usr/bin/python3
"""The explorer as a person feels it: in Chromium, from the change in the
page to every new picture of the step loaded and decoded, the round trip to
the server included.

    /usr/bin/python3 bench/explore_page_bench.py [--build build] [--runs 15]
    /usr/bin/python3 bench/explore_page_bench.py --minutes 5
    /usr/bin/python3 bench/explore_page_bench.py --scenes 3840x2160 --viewers pelmar
    /usr/bin/python3 bench/explore_page_bench.py --videos lanes-1080.mp4,lanes-2160.mp4

For made scenes of 960 x 540, 1920 x 1080 and 3840 x 2160 and each viewer:
a setting changed in the settings panel on the same step (a new value each
time, so that no answer is one the page still holds), and a jump to another
step typed in the step box; the medians and the worst, in milliseconds.
Each is timed with the step's measures shown beside its counts, where the
page shows them (each line says whether it did: a build before them shows
none), and the plots' pass counting them over the whole video.
With --videos, the same on those files instead of made scenes (real
footage: build/scale_clip makes the shared clip any size).

With --minutes, a soak instead: the page used at random (the suite's soak,
tests/browser/explorer.py) for that many minutes per viewer on the 540p
scene, a minute at a time, each minute checked as the suite checks it: the
page settled on the server's pictures for its last state, no error on the
page or in the console, the server still answering.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "browser"))
from chromium import headless_chromium  # noqa: E402
from explorer import Explorer, open_explorer, soak  # noqa: E402

SCENES = [(960, 540), (1920, 1080), (3840, 2160)]
SOAK_SCENE = (960, 540)
SOAK_ROUND_SECONDS = 60
SCENE_FRAMES = 120
# The setting each viewer's change turns, from its first value by a step.
CHANGED = {"pelmar": ("quality_level", 0.05, 0.001), "sudrik": ("canny_high", 150, 1)}
WINDOW = "1600,1000"

# Sets a setting's box, or the step box, and waits until the page shows a
# new step's pictures, loaded and decoded; the page's own time of it.
CHANGE = """
const [selector, value] = arguments;
const page = window.explorePage, before = page.shown && page.shown.key;
const box = document.querySelector(selector);
box.value = value;
box.dispatchEvent(new Event('change'));
while (!page.shown || page.shown.key === before || page.changedAt !== null)
  await new Promise((done) => setTimeout(done, 1));
return page.lastShownMs;
"""


# The measures of the run the page shows beside the step's counts, by name
# (none on a page that shows no measures).
MEASURES_SHOWN = """
const { body } = await window.exploreLive.json('/api/page');
const cells = document.querySelectorAll('#step-figures tbody tr[data-side=step] td');
const shown = new Set([...cells].filter((td) => td.textContent !== '').map((td) => td.dataset.figure));
return (body.measures || []).map((m) => m.name).filter((name) => shown.has(name));
"""


def summary(times):
    return f"median {statistics.median(times):6.1f} ms, worst {max(times):6.1f} ms"


def bench(driver, explorer, viewer, runs):
    name, first, step = CHANGED[viewer]
    open_explorer(driver, explorer, "#step=2")
    box = f'.setting[data-setting="{name}"] input[type=number]'
    steps = driver.execute_script("return window.explorePage.info.steps")
    changes = [driver.execute_script(CHANGE, box, first + step * i) for i in range(runs)]
    # Jumps far apart over the whole video, each to a step not seen yet.
    jumps = [driver.execute_script(CHANGE, "#step-box", 3 + (i * 7919) % (steps - 3)) for i in range(runs)]
    return changes, jumps, driver.execute_script(MEASURES_SHOWN)


def soak_minutes(driver, explorer, viewer, minutes):
    """Rounds of random use; the first failure found, or None."""
    open_explorer(driver, explorer, "#step=2")
    driver.get_log("browser")
    for round_number in range(max(1, round(minutes * 60 / SOAK_ROUND_SECONDS))):
        actions, settled = soak(driver, SOAK_ROUND_SECONDS, round_number + 1)
        console = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        if not settled or settled["shown"] != settled["asked"] or settled["errors"] or console:
            return f"round {round_number + 1} (seed {round_number + 1}): {settled} {console}"
        print(f"{viewer}: minute {round_number + 1}, {actions} actions, settled", flush=True)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--minutes", type=float, default=0, help="soak the page this long per viewer instead")
    parser.add_argument("--scenes", default=",".join(f"{w}x{h}" for w, h in SCENES),
                        help="the scenes' sizes, WIDTHxHEIGHT, separated by commas")
    parser.add_argument("--videos", default="", help="videos to open instead of the made scenes, separated by commas")
    parser.add_argument("--viewers", default="sudrik,pelmar", help="the viewers, separated by commas")
    arguments = parser.parse_args()
    scenes = [tuple(int(n) for n in size.split("x")) for size in arguments.scenes.split(",")]
    viewers = arguments.viewers.split(",")
    build = Path(arguments.build).resolve()
    os.environ["PYTHONPATH"] = str(build / "python")
    import explorer as explorer_module
    explorer_module.VIEWER_EXPLORE = str(build / "viewer-explore")
    driver = headless_chromium(WINDOW, "--disable-dev-shm-usage")
    try:
        with tempfile.TemporaryDirectory() as work:
            if arguments.minutes:
                failures = 0
                width, height = SOAK_SCENE
                video = Path(work) / "soak.mp4"
                subprocess.run([str(build / "make_scene"), str(video), str(width), str(height), str(SCENE_FRAMES)],
                               check=True, stdout=subprocess.DEVNULL)
                for viewer in ("sudrik", "pelmar"):
                    explorer = Explorer(viewer, video, work)
                    try:
                        failure = soak_minutes(driver, explorer, viewer, arguments.minutes)
                    finally:
                        explorer.stop()
                    print(f"{viewer}: {failure or 'nothing failed'}", flush=True)
                    failures += failure is not None
                sys.exit(1 if failures else 0)
            videos = [(Path(name).resolve(), Path(name).name) for name in arguments.videos.split(",") if name]
            for width, height in [] if videos else scenes:
                video = Path(work) / f"scene-{height}.mp4"
                subprocess.run([str(build / "make_scene"), str(video), str(width), str(height), str(SCENE_FRAMES)],
                               check=True, stdout=subprocess.DEVNULL)
                videos.append((video, f"{width}x{height}"))
            for video, label in videos:
                for viewer in viewers:
                    explorer = Explorer(viewer, video, work)
                    try:
                        changes, jumps, measures = bench(driver, explorer, viewer, arguments.runs)
                    finally:
                        explorer.stop()
                    print(f"{label} {viewer}: setting change {summary(changes)}; "
                          f"jump {summary(jumps)}; measures shown: {', '.join(measures) or 'none'}", flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
