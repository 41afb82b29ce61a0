"""The export's page in a real browser: Debian's Chromium, headless, driven
through chromium-driver by Selenium. Export folders are made here from the
project's own scenes, by this build's viewer-export; the same videos are
opened by this build's viewer-explore for the page's live source."""

import base64
import csv
import functools
import http.server
import os
import subprocess
import threading
import time
from pathlib import Path

import numpy as np
import pytest

from chromium import headless_chromium

VIEWER_EXPORT = os.environ.get("VIEWER_EXPORT", "build/viewer-export")
MAKE_SCENE = os.environ.get("MAKE_SCENE", "build/make_scene")



def wait_for(driver, script, *arguments, timeout=10):
    """Waits until the script returns something true; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = driver.execute_script(script, *arguments)
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


def shown(step=None):
    """A script that returns the step shown, the address and each picture's
    name once every picture of the step has loaded (and, given a step, once
    it is that step); else null. A picture is named by its file (the
    export's files) or by the server's address of it (the live source)."""
    return """
const images = [...document.querySelectorAll('[data-picture]')];
const step = window.viewerPage && window.viewerPage.step;
const live = window.explorePage;
const file = (p) => `${p}-${String(step).padStart(4, '0')}.png`;
const ready = live ? live.shown !== null && live.shown.step === step && !live.shown.preview
                   : images.every((i) => i.src.endsWith('/' + file(i.dataset.picture)));
const named = (i) => live ? i.dataset.address : i.src.split('/').pop();
const whole = images.length && ready && images.every((i) => i.complete && i.naturalWidth > 0);
return whole && (%s === null || step === %s)
  ? [step, location.hash, images.map((i) => [i.dataset.picture, named(i)])] : null;
""" % (("null", "null") if step is None else (step, step))


# The steps a run's worst steps lists.
WORST_STEPS = 10


def worst_steps(values, better):
    """The steps (from 1) of the WORST_STEPS worst values, None left out:
    the lowest, or the highest where lower is better; a tie by step."""
    known = [(step, value) for step, value in enumerate(values, 1) if value is not None]
    known.sort(key=lambda pair: (-pair[1] if better == "lower" else pair[1], pair[0]))
    return [step for step, _ in known[:WORST_STEPS]]


def choose_worst(driver, name):
    """The page's worst steps of the measure name."""
    driver.execute_script("const c = document.getElementById('worst-measure'); c.value = arguments[0];"
                          "c.dispatchEvent(new Event('change'));", name)
    assert driver.execute_script("return window.viewerPage.worst.measure") == name


# A canvas's drawn pixels (alpha above 0), and where it lies over its
# picture, zoomed (each picture pixel a square of whole CSS pixels): [canvas
# width, height, device pixels a CSS pixel, picture width, height, CSS
# pixels a picture pixel, the picture's corner from the canvas's in CSS
# pixels (x, y), base64 alphas].
DRAWN = """
const canvas = document.querySelector(arguments[0]);
const img = canvas.closest('.frame').querySelector('[data-picture], [data-compare]');
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let text = '';
for (let i = 3; i < data.length; i += 4) text += String.fromCharCode(data[i] > 0 ? 1 : 0);
const seen = canvas.getBoundingClientRect(), whole = img.getBoundingClientRect();
return [canvas.width, canvas.height, window.devicePixelRatio || 1, img.naturalWidth, img.naturalHeight,
        whole.width / img.naturalWidth, whole.left - seen.left, whole.top - seen.top, btoa(text)];"""


def drawn(driver, selector):
    """(H, W) bools over the canvas's picture, zoomed in or not: the pixels
    on which any of the canvas's is drawn, and those whose whole square the
    canvas covers (the rest is out of sight)."""
    width, height, ratio, picture_width, picture_height, scale, left, top, data = \
        driver.execute_script(DRAWN, selector)
    assert scale >= 1 and scale == round(scale), f"{selector}: a picture not zoomed to whole pixels: {scale}"
    alpha = np.frombuffer(base64.b64decode(data), np.uint8).reshape(height, width).astype(bool)
    marks = np.zeros((picture_height, picture_width), bool)
    rows, columns = np.nonzero(alpha)
    x = np.floor(((columns + 0.5) / ratio - left) / scale).astype(int)
    y = np.floor(((rows + 0.5) / ratio - top) / scale).astype(int)
    inside = (x >= 0) & (x < picture_width) & (y >= 0) & (y < picture_height)
    marks[y[inside], x[inside]] = True
    seen = np.zeros_like(marks)
    columns_seen = [c for c in range(picture_width) if c * scale + left >= 0 and (c + 1) * scale + left <= width / ratio]
    rows_seen = [r for r in range(picture_height) if r * scale + top >= 0 and (r + 1) * scale + top <= height / ratio]
    assert columns_seen and rows_seen, f"{selector}: nothing of the picture in sight"
    seen[rows_seen[0]:rows_seen[-1] + 1, columns_seen[0]:columns_seen[-1] + 1] = True
    return marks, seen


@pytest.fixture(params=["files", "live"])
def source(request):
    """The page's source: the export's files, or the explorer's server."""
    return request.param


def export(viewer, video, folder, *options):
    subprocess.run([VIEWER_EXPORT, viewer, str(video), str(folder), *options], check=True)
    return Path(folder)


def scene(path, width, height, frames):
    subprocess.run([MAKE_SCENE, str(path), str(width), str(height), str(frames)], check=True,
                   stdout=subprocess.DEVNULL)
    return path


def read_csv(path):
    with open(path, newline="") as rows:
        return list(csv.DictReader(rows))


def write_video(path, frames):
    """Gray frames (2-D uint8 arrays) as a YUV4MPEG2 file of one gray plane:
    read by FFmpeg as they are, no codec between."""
    height, width = frames[0].shape
    with open(path, "wb") as video:
        video.write(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 Cmono\n".encode("ascii"))
        for frame in frames:
            video.write(b"FRAME\n" + frame.tobytes())
    return path


@pytest.fixture(scope="session")
def videos(tmp_path_factory):
    work = tmp_path_factory.mktemp("videos")
    return {"clip": scene(work / "clip.mp4", 160, 120, 23),
            "long": scene(work / "long.mp4", 64, 48, 40001),  # the corner viewer's 10,000 steps
            "one": scene(work / "one.mp4", 64, 48, 1)}


# Each export folder: its viewer, its video, and the settings it is made with.
FOLDERS = {
    "pelmar": ("pelmar", "clip", {}),
    "sudrik": ("sudrik", "clip", {}),
    "tuned": ("sudrik", "clip", {"canny_high": 150, "angles": 40}),
    "tuned_pelmar": ("pelmar", "clip", {"harris_threshold": 0.002}),
    # Many lines a step: more rows than a page.
    "many": ("sudrik", "clip", {"vote_threshold": 20}),
    "empty": ("pelmar", "one", {}),
    "long": ("pelmar", "long", {}),
    # With each step's measures.
    "measured_pelmar": ("pelmar", "clip", {}),
    "measured_sudrik": ("sudrik", "clip", {}),
}
# Steps an export folder is cut to, for speed.
FOLDER_STEPS = {"tuned": 3, "tuned_pelmar": 2, "many": 2}
# Options of viewer-export's own that a folder is made with.
FOLDER_OPTIONS = {"measured_pelmar": ["--measures"], "measured_sudrik": ["--measures"]}


@pytest.fixture(scope="session")
def folders(videos, tmp_path_factory):
    """A short export of each viewer, some with settings of their own, one
    that gave no step, and a run of 10,000 steps."""
    work = tmp_path_factory.mktemp("pages")
    made = {}
    for name, (viewer, video, settings) in FOLDERS.items():
        options = [option for setting, value in settings.items() for option in ("--set", f"{setting}={value}")]
        if name in FOLDER_STEPS:
            options = ["--steps", str(FOLDER_STEPS[name])] + options
        options += FOLDER_OPTIONS.get(name, [])
        made[name] = export(viewer, videos[video], work / name, *options)
    return made


@pytest.fixture(scope="session")
def explorers(tmp_path_factory):
    """explorers(viewer, video): a viewer-explore on the video, started when
    first asked for, stopped at the end of the session; skipped where the
    package is not built."""
    pytest.importorskip("corner_line_viewers", reason="the Python package is not built: no live source")
    from explorer import Explorer
    out = tmp_path_factory.mktemp("explore-out")
    started = {}

    def get(viewer, video):
        if (viewer, str(video)) not in started:
            started[viewer, str(video)] = Explorer(viewer, video, out)
        return started[viewer, str(video)]
    yield get
    for explorer in started.values():
        explorer.stop()


@pytest.fixture(scope="session")
def browser():
    driver = headless_chromium("1400,1000", "--disable-dev-shm-usage", browser_log=True)
    yield driver
    driver.quit()


@pytest.fixture
def page(browser):
    """The browser, its console emptied before the test and checked after:
    no page may log an error. Each test starts on a blank tab, so that its
    first address is a page of its own: an explorer's address differs from
    the last test's only in its fragment, which would not load it again."""
    browser.get("about:blank")
    browser.get_log("browser")
    yield browser
    errors = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
    assert not errors, errors


@pytest.fixture(scope="session")
def served(folders):
    """The export folders over HTTP from this machine, so that a page may read
    its own pictures' pixels back (a page from the file system may not)."""
    root = next(iter(folders.values())).parent
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *arguments):
            pass

    handler = functools.partial(Quiet, directory=str(root))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    thread.join()
