"""viewer-explore driven from Selenium: a running server, the page opened
with its token, and the page's state and pictures read back.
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
ADDRESS = re.compile(r"http://127\.0\.0\.1:([0-9]+)/#token=([A-Za-z0-9_-]{43})")
STOP_SECONDS = 20
EXPLORER_SECONDS = 30  # a wait for the page, which waits for the server's work


class Explorer:
    """A viewer-explore on a video, until stop()."""

    def __init__(self, viewer, video, out, options=("--no-browser",), env=None):
        self.viewer = viewer
        self.process = subprocess.Popen([VIEWER_EXPLORE, viewer, str(video), *options, "--out", str(out)],
                                        stdout=subprocess.PIPE, text=True, env=env)
        self.address = self.process.stdout.readline().strip()
        found = ADDRESS.fullmatch(self.address)
        assert found, f"viewer-explore's first line: {self.address!r}"
        self.port, self.token = int(found.group(1)), found.group(2)
        self.origin = f"http://127.0.0.1:{self.port}"

    def page(self, fragment=""):
        """The page's address with the token in its fragment, as the first
        line gives it, then fragment's own parts (#step=K&NAME=VALUE...)."""
        rest = fragment.lstrip("#")
        return f"{self.origin}/#token={self.token}" + (f"&{rest}" if rest else "")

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
    want = {"step": step, "settings": settings or {}, "preview": False}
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
    """Opens the page at hash, the token in its fragment as the first line
    gives it, and waits for its first step."""
    driver.get(explorer.page(hash))
    assert wait_for(driver, "return window.explorePage && window.explorePage.shown !== null"), \
        "the page never showed a step"


# Each picture of the selector's pictures (an img, or the canvas a live
# page draws its decoded pictures in) as the page drew it, read back through
# a canvas: name -> [width, height, base64 of RGBA bytes].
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


def page_pictures(driver, selector="[data-picture]"):
    """name -> (H, W, 3) RGB array of each picture the page shows."""
    pictures = {}
    for name, (width, height, data) in driver.execute_script(READ_PICTURES, selector).items():
        rgba = np.frombuffer(base64.b64decode(data), dtype=np.uint8).reshape(height, width, 4)
        pictures[name] = rgba[:, :, :3]
    return pictures


# Random use of the page for a while (arguments: milliseconds, seed): clicks
# and drags on every slider, keys, steps typed, addresses edited by hand,
# flags and lists turned, A pinned, swapped and unpinned, the compared
# window switched. A seeded generator, so that a failing run can be
# repeated; the actions come a few milliseconds apart, faster than a hand.
SOAK = """
const [milliseconds, seed] = arguments;
let state = seed >>> 0;
const random = () => {  // mulberry32
  state = (state + 0x6d2b79f5) >>> 0;
  let t = Math.imul(state ^ (state >>> 15), 1 | state);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const pause = (ms) => new Promise((done) => setTimeout(done, ms));
const page = window.explorePage, rows = page.info.settings;
const slide = (slider) => {
  slider.value = Number(slider.min) + random() * (Number(slider.max) - Number(slider.min));
  slider.dispatchEvent(new Event('input'));
};
const anyValue = (row) => {
  if (row.kind === 'flag') return random() < 0.5;
  if (row.kind === 'choice') return pick(row.choices);
  const low = row.low === null ? 0 : row.low, high = row.high === null ? low + 400 : Math.min(row.high, low + 400);
  const value = low + random() * (high - low);
  return row.kind === 'whole' ? Math.round(value) : Math.max(value, row.low_open ? low + 0.01 : low);
};
// Only what a hand can reach: an element shown, inside no hidden part.
const click = (id) => { const e = document.getElementById(id); if (e.offsetParent !== null) e.click(); };
const actions = [
  () => slide(pick([...document.querySelectorAll('input[type=range]')])),
  async () => {
    const slider = pick([...document.querySelectorAll('input[type=range]')]);
    for (let i = 0; i < 8; ++i) { slide(slider); await pause(3); }
  },
  () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: pick(['ArrowLeft', 'ArrowRight', 'Home', 'End']), bubbles: true })),
  () => {
    const box = document.getElementById('step-box');
    box.value = 1 + Math.floor(random() * page.info.steps);
    box.dispatchEvent(new Event('change'));
  },
  () => {
    const row = pick(rows);
    location.hash = `#step=${1 + Math.floor(random() * page.info.steps)}&${row.name}=${anyValue(row)}`;
  },
  () => {
    const row = pick(rows.filter((r) => r.kind === 'flag' || r.kind === 'choice'));
    const input = document.querySelector(`.setting[data-setting="${row.name}"] ${row.kind === 'flag' ? 'input' : 'select'}`);
    if (row.kind === 'flag') input.checked = !input.checked;
    else input.value = pick(row.choices);
    input.dispatchEvent(new Event('input'));
  },
  () => click('pin'), () => click('swap'), () => click('unpin'),
  () => {
    const list = document.getElementById('compare-window');
    list.value = pick([...list.options]).value;
    list.dispatchEvent(new Event('change'));
  },
  () => click('actual'),
  () => click('reset-all'),
];
const end = performance.now() + milliseconds;
let done = 0;
while (performance.now() < end) {
  await pick(actions)();
  done += 1;
  await pause(Math.floor(random() * 40));
}
return done;
"""

# Once the page has settled: what it shows against what it wants, and the
# server asked the same step directly (the pictures are named by their
# bytes, so the same addresses are the same pictures; each canvas says the
# address of the picture drawn in it).
SETTLED = """
const page = window.explorePage, s = page.shown;
if (!s || s.preview || s.step !== page.step || JSON.stringify(s.settings) !== JSON.stringify(page.settings) ||
    JSON.stringify(s.pinned) !== JSON.stringify(page.pinned)) return null;
const shownSources = {};
for (const canvas of document.querySelectorAll('[data-picture]'))
  shownSources[canvas.dataset.picture] = canvas.dataset.address;
const query = Object.entries(page.settings).map(([n, v]) => `&${n}=${encodeURIComponent(String(v))}`).join('');
const { status, body } = await window.exploreLive.json(`/api/step?step=${page.step}${query}`);
const asked = status === 200 ? Object.fromEntries(Object.entries(body.pictures).map(([n, p]) => [n, p.join(' ')])) : body;
return { shown: shownSources, asked, errors: page.errors };
"""
SETTLE_SECONDS = 60


def soak(driver, seconds, seed):
    """Uses the page at random for that long; the settled page's pictures,
    those the server gives for its state, and its errors."""
    driver.set_script_timeout(seconds + SETTLE_SECONDS)
    actions = driver.execute_script(SOAK, int(seconds * 1000), seed)
    settled = wait_for(driver, SETTLED, timeout=SETTLE_SECONDS)
    return actions, settled


# A drag of a setting's slider as a hand's pointer gives it (arguments: the
# setting, the places along its track from 0 to 1, the moves a second):
# pressed at the first place, moved through each of the others, let go at the
# last; the events are the page's own, so that they come at that rate
# whatever the driver's round trips cost. Returns the drag's milliseconds.
DRAG = """
const [name, places, perSecond] = arguments;
const slider = document.querySelector(`.setting[data-setting="${name}"] input[type=range]`);
slider.scrollIntoView({ block: 'center' });
const box = slider.getBoundingClientRect(), thumb = parseFloat(getComputedStyle(slider).getPropertyValue('--thumb'));
const at = (place) => ({ pointerId: 1, pointerType: 'mouse', isPrimary: true, bubbles: true, button: 0,
                         clientX: box.left + thumb / 2 + place * (box.width - thumb), clientY: box.top + box.height / 2 });
const started = performance.now();
slider.dispatchEvent(new PointerEvent('pointerdown', { ...at(places[0]), buttons: 1 }));
for (let i = 1; i < places.length; ++i) {
  await new Promise((done) => setTimeout(done, Math.max(0, started + i * 1000 / perSecond - performance.now())));
  slider.dispatchEvent(new PointerEvent('pointermove', { ...at(places[i]), buttons: 1 }));
}
slider.dispatchEvent(new PointerEvent('pointerup', { ...at(places[places.length - 1]), buttons: 0 }));
return performance.now() - started;
"""
DRAG_MOVES_A_SECOND = 60


def drag_slider(driver, name, places, moves_a_second=DRAG_MOVES_A_SECOND):
    """Drags the setting's slider through the places (DRAG); its milliseconds."""
    return driver.execute_script(DRAG, name, places, moves_a_second)
