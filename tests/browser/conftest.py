"""The export's page in a real browser: Debian's Chromium, headless, driven
through chromium-driver by Selenium. Export folders are made here from the
project's own scenes, by this build's viewer-export."""

import csv
import functools
import http.server
import os
import subprocess
import threading
import time
from pathlib import Path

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


@pytest.fixture(scope="session")
def folders(tmp_path_factory):
    """A short export of each viewer, some with settings of their own, one
    that gave no step, and a run of 10,000 steps."""
    work = tmp_path_factory.mktemp("pages")
    clip = scene(work / "clip.mp4", 160, 120, 23)
    long = scene(work / "long.mp4", 64, 48, 40001)  # the corner viewer's 10,000 steps
    return {
        "pelmar": export("pelmar", clip, work / "pelmar"),
        "sudrik": export("sudrik", clip, work / "sudrik"),
        "tuned": export("sudrik", clip, work / "tuned", "--steps", "3", "--set", "canny_high=150", "--set",
                        "angles=40"),
        "tuned_pelmar": export("pelmar", clip, work / "tuned_pelmar", "--steps", "2", "--set",
                               "harris_threshold=0.002"),
        # Many lines a step: more rows than a page.
        "many": export("sudrik", clip, work / "many", "--steps", "2", "--set", "vote_threshold=20"),
        "empty": export("pelmar", scene(work / "one.mp4", 64, 48, 1), work / "empty"),
        "long": export("pelmar", long, work / "long"),
    }


@pytest.fixture(scope="session")
def browser():
    driver = headless_chromium("1400,1000", "--disable-dev-shm-usage", browser_log=True)
    yield driver
    driver.quit()


@pytest.fixture
def page(browser):
    """The browser, its console emptied before the test and checked after:
    no page may log an error."""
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
