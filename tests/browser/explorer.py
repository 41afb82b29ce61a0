"""viewer-explore driven from Selenium: a running server, the page opened
through its token address, and the page's state and pictures read back.
Shared by the explorer page's tests, its screenshot and bench/explore_page_bench.py."""

import base64
import json
import os
import re
import signal
import subprocess
import time

import numpy as np

import conftest

VIEWER_EXPLORE = os.environ.get("VIEWER_EXPLORE", "build/viewer-explore")
ADDRESS = re.compile(r"http://127\.0\.0\.1:([0-9]+)/\?token=([A-Za-z0-9_-]{43})")
STOP_SECONDS = 20
EXPLORER_SECONDS = 30  # a wait for the page, which waits for the server's work


class Explorer:
    """A viewer-explore on a video, until stop()."""

    def __init__(self, viewer, video, out):
        self.viewer = viewer
        self.process = subprocess.Popen([VIEWER_EXPLORE, viewer, str(video), "--no-browser", "--out", str(out)],
                                        stdout=subprocess.PIPE, text=True)
        self.address = self.process.stdout.readline().strip()
        found = ADDRESS.fullmatch(self.address)
        assert found, f"viewer-explore's first line: {self.address!r}"
        self.port = int(found.group(1))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(STOP_SECONDS) == 0


def wait_for(driver, script, *arguments, timeout=EXPLORER_SECONDS):
    """conftest's wait, with the explorer's longer bound (a step is worked
    on the server first)."""
    return conftest.wait_for(driver, script, *arguments, timeout=timeout)


# The step shown once every picture of it (and of A, where pinned) is
# loaded and decoded: its step, the settings changed and those of A.
SHOWN = "const s = window.explorePage && window.explorePage.shown; return s ? JSON.stringify(s) : null;"


def shown(driver, step, settings=None, pinned=None, timeout=30):
    """The page's shown state once it is that step at those settings (the
    changed ones only), with A pinned at pinned where given; else None."""
    want = {"step": step, "settings": settings or {}}
    if pinned is not None:
        want["pinned"] = pinned
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        text = driver.execute_script(SHOWN)
        if text:
            state = json.loads(text)
            if all(state.get(name) == value for name, value in want.items()):
                return state
        time.sleep(0.02)
    return None


def open_explorer(driver, explorer, hash=""):
    """Opens the page through the token address (the cookie is set and the
    hash kept across the redirect) and waits for its first step."""
    driver.get(explorer.address + hash)
    assert wait_for(driver, "return window.explorePage && window.explorePage.shown !== null"), \
        "the page never showed a step"


# Each picture of the selector's images as the page drew it, read back
# through a canvas: name -> [width, height, base64 of RGBA bytes].
READ_PICTURES = """
const out = {};
for (const img of document.querySelectorAll(arguments[0])) {
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(img, 0, 0);
  const bytes = context.getImageData(0, 0, canvas.width, canvas.height).data;
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  out[img.dataset.picture || img.dataset.compare] = [canvas.width, canvas.height, btoa(text)];
}
return out;
"""


def page_pictures(driver, selector="img[data-picture]"):
    """name -> (H, W, 3) RGB array of each picture the page shows."""
    pictures = {}
    for name, (width, height, data) in driver.execute_script(READ_PICTURES, selector).items():
        rgba = np.frombuffer(base64.b64decode(data), dtype=np.uint8).reshape(height, width, 4)
        pictures[name] = rgba[:, :, :3]
    return pictures
