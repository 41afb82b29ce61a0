#!/usr/bin/python3
"""The explorer as a person feels it: in Chromium, from the change in the
page to every new picture of the step loaded and decoded, the round trip to
the server included.

    /usr/bin/python3 bench/explore_page_bench.py [--build build] [--runs 15]
    /usr/bin/python3 bench/explore_page_bench.py --minutes 5
    /usr/bin/python3 bench/explore_page_bench.py --scenes 3840x2160 --viewers pelmar
    /usr/bin/python3 bench/explore_page_bench.py --videos lanes-1080.mp4,lanes-2160.mp4
    /usr/bin/python3 bench/explore_page_bench.py --videos lanes-1080.mp4 --drags 5 --counted

For made scenes of 960 x 540, 1920 x 1080 and 3840 x 2160 and each viewer:
a setting changed in the settings panel on the same step (a new value each
time, so that no answer is one the page still holds), and a jump to another
step typed in the step box; the medians and the worst, in milliseconds.
Each is timed with the step's measures shown beside its counts, where the
page shows them (each line says whether it did: a build before them shows
none), and the plots' pass counting them over the whole video.
With --videos, the same on those files instead of made scenes (real
footage: build/scale_clip makes the shared clip any size).

With --counted, the jumps wait until the corner viewer's carried counts at
the settings changed to are counted ahead (the page no longer says it is
counting): a far jump then counts nothing. Without it they come at once
after the changes, whose steps hold the count back, so each far jump counts
the pairs before it, as it did before the counts were counted ahead.

With --drags, each viewer's slider (CHANGED's setting) is also dragged that
many times, 2 s each at 60 moves a second over a tenth of its track on
either side of the viewer's own value, as a hand's pointer drags it: the
steps whose pictures reach the screen each second of a drag (a new step
shown at an animation frame counts once), and the milliseconds from its last
move to its exact pictures shown.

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
from explorer import Explorer, drag_slider, open_explorer, soak  # noqa: E402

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


DRAG_SECONDS = 2
DRAG_MOVES_A_SECOND = 60
DRAG_SPAN = 0.1  # of the slider's track, each side of the viewer's own value
# Counts, at each animation frame, whether a step not shown at the frame
# before is shown now: the steps whose pictures reached the screen.
COUNT_FRAMES = """
window.benchShown = 0;
let last = null;
const frame = () => {
  const shown = window.explorePage.shown && window.explorePage.shown.key;
  if (shown !== last) window.benchShown += 1;
  last = shown;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""
# Once the drag's last value shows exact (never a preview): from its last move.
EXACT_AFTER = """
const page = window.explorePage, settings = JSON.stringify(page.settings), [moved] = arguments;
while (!page.shown || page.shown.preview || JSON.stringify(page.shown.settings) !== settings)
  await new Promise((done) => setTimeout(done, 1));
return performance.now() - moved;
"""


def drags(driver, viewer, count):
    """Steps shown a second while dragging, and ms from the last move to exact."""
    name = CHANGED[viewer][0]
    driver.execute_script(COUNT_FRAMES)
    centre = driver.execute_script(
        "const [n] = arguments, row = window.explorePage.info.settings.find((r) => r.name === n);"
        "return window.explorePage.sliders[n].fraction(row.default);", name)
    moves = DRAG_SECONDS * DRAG_MOVES_A_SECOND
    rates, exact = [], []
    for i in range(count):
        ends = [centre - DRAG_SPAN, centre + DRAG_SPAN][::1 if i % 2 == 0 else -1]
        places = [ends[0] + (ends[1] - ends[0]) * k / moves for k in range(moves + 1)]
        before = driver.execute_script("return window.benchShown")
        milliseconds = drag_slider(driver, name, places, DRAG_MOVES_A_SECOND)
        moved = driver.execute_script("return performance.now()")
        rates.append((driver.execute_script("return window.benchShown") - before) * 1000 / milliseconds)
        exact.append(driver.execute_script(EXACT_AFTER, moved))
    return rates, exact


COUNTED = """
const page = window.explorePage;
while (page.counting && !page.counting.finished) await new Promise((done) => setTimeout(done, 20));
"""


def bench(driver, explorer, viewer, runs, drag_count, counted):
    name, first, step = CHANGED[viewer]
    open_explorer(driver, explorer, "#step=2")
    dragged = drags(driver, viewer, drag_count) if drag_count else None
    box = f'.setting[data-setting="{name}"] input[type=number]'
    steps = driver.execute_script("return window.explorePage.info.steps")
    changes = [driver.execute_script(CHANGE, box, first + step * i) for i in range(runs)]
    if counted:
        driver.execute_script(COUNTED)
    # Jumps far apart over the whole video, each to a step not seen yet.
    jumps = [driver.execute_script(CHANGE, "#step-box", 3 + (i * 7919) % (steps - 3)) for i in range(runs)]
    return changes, jumps, dragged, driver.execute_script(MEASURES_SHOWN)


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
    parser.add_argument("--drags", type=int, default=0, help="also drag each viewer's slider this many times")
    parser.add_argument("--counted", action="store_true", help="jump once the corner counts are counted ahead")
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
                        changes, jumps, dragged, measures = bench(driver, explorer, viewer, arguments.runs,
                                                                  arguments.drags, arguments.counted)
                    finally:
                        explorer.stop()
                    print(f"{label} {viewer}: setting change {summary(changes)}; "
                          f"jump {summary(jumps)}; measures shown: {', '.join(measures) or 'none'}", flush=True)
                    if dragged:
                        rates, exact = dragged
                        print(f"{label} {viewer}: dragged, steps shown a second median {statistics.median(rates):.1f} "
                              f"(least {min(rates):.1f}); exact after the last move {summary(exact)}", flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
