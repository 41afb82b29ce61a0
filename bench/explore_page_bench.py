#!/usr/bin/python3
"""The explorer as a person feels it: in Chromium, from the change in the
page to every new picture of the step loaded and decoded, the round trip to
the server included.

    /usr/bin/python3 bench/explore_page_bench.py [--build build] [--runs 15]

For made scenes of 960 x 540 and 1920 x 1080 and each viewer: a setting
changed in the settings panel on the same step (a new value each time, so
that no answer is one the page still holds), and a jump to another step
typed in the step box; the medians and the worst, in milliseconds.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "browser"))
from explorer import Explorer, open_explorer  # noqa: E402

SCENES = [(960, 540), (1920, 1080)]
SCENE_FRAMES = 120
# The setting each viewer's change turns, from its first value by a step.
CHANGED = {"pelmar": ("quality_level", 0.05, 0.001), "sudrik": ("canny_high", 150, 1)}
WINDOW = "--window-size=1600,1000"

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


def chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", WINDOW, "--disable-dev-shm-usage"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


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
    return changes, jumps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=15)
    arguments = parser.parse_args()
    build = Path(arguments.build).resolve()
    os.environ["PYTHONPATH"] = str(build / "python")
    import explorer as explorer_module
    explorer_module.VIEWER_EXPLORE = str(build / "viewer-explore")
    driver = chromium()
    try:
        with tempfile.TemporaryDirectory() as work:
            for width, height in SCENES:
                video = Path(work) / f"scene-{height}.mp4"
                subprocess.run([str(build / "make_scene"), str(video), str(width), str(height), str(SCENE_FRAMES)],
                               check=True, stdout=subprocess.DEVNULL)
                for viewer in ("sudrik", "pelmar"):
                    explorer = Explorer(viewer, video, work)
                    try:
                        changes, jumps = bench(driver, explorer, viewer, arguments.runs)
                    finally:
                        explorer.stop()
                    print(f"{width}x{height} {viewer}: setting change {summary(changes)}; "
                          f"jump {summary(jumps)}", flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
