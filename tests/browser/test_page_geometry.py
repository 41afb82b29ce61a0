"""Where the page draws over the pictures, read back from its canvases in
Chromium, from both sources, at 1:1 and zoomed in and panned: the lines aid
on the pixels the line viewer painted (which the package's paint_lines
paints again), the vote map's axes at their cells, and the explorer's marks
of what B finds and A does not, on the lines painted and around the vote
cells. Each scene is one
straight edge, its normal at a known angle, so that a step finds a few
lines at angles of each kind the viewer paints: a column at 0 degrees,
staircases up to 27, a pixel a column past that."""

import numpy as np
import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import drawn, export, read_csv, shown, wait_for, write_video

SIZE = (160, 120)
EDGES = [0, 10, 60, 120]  # the edge's normal, in degrees
DARK, LIGHT = 40, 220
# A threshold that finds a few lines about each edge, and a higher one that
# finds fewer: B's lines and A's.
FEW_VOTES, MORE_VOTES = 30, 100
NEAR = 1  # pixels: how far a mark may lie from what it marks, either way
LIVE_SECONDS = 30


def edge_frame(angle):
    """A frame dark on one side of a straight edge through its centre, light
    on the other; the edge's normal at angle degrees."""
    width, height = SIZE
    y, x = np.mgrid[0:height, 0:width]
    theta = np.radians(angle)
    across = x * np.cos(theta) + y * np.sin(theta)
    return np.where(across < (width / 2) * np.cos(theta) + (height / 2) * np.sin(theta), DARK, LIGHT).astype(np.uint8)


@pytest.fixture(scope="session")
def edges(tmp_path_factory):
    """Each edge's video, and its line viewer's export at FEW_VOTES."""
    work = tmp_path_factory.mktemp("edges")
    made = {}
    for angle in EDGES:
        video = write_video(work / f"edge-{angle}.y4m", [edge_frame(angle)] * 2)
        made[angle] = (video, export("sudrik", video, work / f"edge-{angle}", "--set", f"vote_threshold={FEW_VOTES}"))
    return made


def open_edge(driver, source, edges, explorers, angle):
    """The edge's first step at FEW_VOTES, from the source, at 1:1."""
    video, folder = edges[angle]
    if source == "files":
        driver.get((folder / "index.html").as_uri() + "#step=1")
    else:
        driver.get(explorers("sudrik", video).page(f"#step=1&vote_threshold={FEW_VOTES}"))
    assert wait_for(driver, shown(1), timeout=LIVE_SECONDS), f"{source}: the edge at {angle} never showed"
    driver.find_element(By.ID, "actual").click()
    return folder


def painted(lines):
    """(H, W) bool of the pixels the line viewer paints for these cells
    ((distance, angle) each), painted by the package as the viewer paints."""
    import corner_line_viewers as clv
    votes = np.zeros((clv.sudrik_settings()["angles"], clv._native.hough_distances), np.int32)
    for distance, angle in lines:
        votes[angle, distance] = 1
    width, height = SIZE
    return clv.paint_lines(np.zeros((height, width, 3), np.uint8), votes, 0).any(axis=2)


def near(mask):
    """The pixels within NEAR of any of mask's, on its side and corners too."""
    grown = mask.copy()
    padded = np.pad(mask, NEAR)
    height, width = mask.shape
    for dy in range(2 * NEAR + 1):
        for dx in range(2 * NEAR + 1):
            grown |= padded[dy:dy + height, dx:dx + width]
    return grown


def assert_on(drawn_marks, marked, context):
    """Every mark in sight within NEAR of what it marks, and all that is
    marked in sight within NEAR of a mark; drawn_marks: drawn()'s."""
    marks, seen = drawn_marks
    assert (marks & seen).any() and (marked & seen).any(), f"{context}: nothing drawn or nothing to mark in sight"
    off = np.argwhere(marks & seen & ~near(marked))
    assert len(off) == 0, f"{context}: {len(off)} pixels of the marks off what they mark, as (row, column): {off[:5]}"
    unmarked = np.argwhere(marked & seen & ~near(marks))
    assert len(unmarked) == 0, f"{context}: {len(unmarked)} pixels marked by none, as (row, column): {unmarked[:5]}"


# The zooms the marks are checked at, from 1:1: the level, and a drag of
# the pictures (CSS pixels) after it, so that what is in sight is off the
# picture's middle.
ZOOMS = {"1:1": (1, None), "4x panned": (4, (-90, -45)), "2x panned": (2, (40, 30))}


def zoom_to(driver, zoom):
    """From 1:1 to a zoom of ZOOMS, about the middle, then dragged on the
    line picture."""
    level, pan = ZOOMS[zoom]
    driver.execute_script("const z = document.getElementById('zoom'); z.value = arguments[0];"
                          "z.dispatchEvent(new Event('change'));", str(level))
    if pan:
        frame = driver.execute_script("return document.querySelector(\"[data-picture='video']\").parentElement")
        ActionChains(driver).move_to_element(frame).click_and_hold().move_by_offset(*pan).release().perform()


@pytest.mark.parametrize("zoom", ["1:1", "4x panned"])
@pytest.mark.parametrize("angle", EDGES)
def test_the_lines_aid_lies_on_the_lines_the_viewer_painted(angle, zoom, source, edges, explorers, page):
    folder = open_edge(page, source, edges, explorers, angle)
    lines = [(int(r["distance"]), int(r["angle"])) for r in read_csv(folder / "lines.csv") if r["step"] == "1"]
    zoom_to(page, zoom)
    page.find_element(By.ID, "aid-lines").click()
    assert wait_for(page, "return !document.querySelector(`[data-layer='video'] canvas`).hidden")
    assert_on(drawn(page, "[data-layer='video'] canvas"), painted(lines), (source, zoom, angle, lines))


# The vote map's ticks: each one's value and where it stands, in picture
# pixels, on the axis of angles (down) or of distances (across).
TICKS = """
const img = document.querySelector("[data-picture='votes']");
const scale = img.clientHeight / img.naturalHeight;
return [img.naturalHeight, [...document.querySelectorAll('.axis .tick')].map((t) => [
  t.parentElement.classList.contains('angle'), parseInt(t.textContent), parseFloat(t.style.top || t.style.left) / scale])];"""


def test_the_vote_maps_ticks_stand_at_the_middle_of_their_cells(source, edges, explorers, page):
    open_edge(page, source, edges, explorers, EDGES[0])
    height, ticks = page.execute_script(TICKS)
    angles = max(value for is_angle, value, _ in ticks if is_angle) + 1
    rows_per_angle = height / angles  # the picture's rows of one angle, as it was written
    for is_angle, value, place in ticks:
        first, size = (value * rows_per_angle, rows_per_angle) if is_angle else (value, 1)
        assert abs(place - (first + size / 2)) <= NEAR / 2, (source, "angle" if is_angle else "distance", value, place)


def compare_marks(driver, window):
    """The compared window chosen, at 1:1: B's marks and the lines only in B."""
    driver.execute_script("const list = document.getElementById('compare-window'); list.value = arguments[0];"
                          "list.dispatchEvent(new Event('change'));", window)
    keys = wait_for(driver, """const c = window.explorePage.compare;
        return c && c.window === arguments[0] && window.explorePage.shown ? c.onlyB : null;""", window,
                    timeout=LIVE_SECONDS)
    assert keys, f"{window}: A and B were never compared, or B found nothing A did not"
    # The layers are placed again once the pictures are laid out zoomed.
    assert wait_for(driver, """const canvas = document.querySelector("canvas[data-marks='B']");
        const img = canvas.closest('.frame').querySelector('[data-compare]');
        return canvas.width > 0 && img.clientWidth === img.naturalWidth * window.viewerPage.zoom.level;""",
                    timeout=LIVE_SECONDS), f"{window}: B's marks were never drawn zoomed"
    return drawn(driver, "canvas[data-marks='B']"), [tuple(map(int, key.split(","))) for key in keys]


# B's compared picture's frame, and where a picture point (x, y) of it is
# in CSS pixels from the frame's middle (as Selenium offsets a pointer).
POINT = """
const img = document.querySelector("[data-compare='B']"), box = img.getBoundingClientRect();
const frame = img.parentElement.getBoundingClientRect(), scale = box.width / img.naturalWidth;
return [img.parentElement, box.left + (arguments[0] + 0.5) * scale - (frame.left + frame.width / 2),
        box.top + (arguments[1] + 0.5) * scale - (frame.top + frame.height / 2)];"""


@pytest.mark.parametrize("zoom", ["1:1", "2x panned"])
@pytest.mark.parametrize("angle", EDGES)
def test_the_marks_of_lines_only_in_b_lie_on_their_painted_lines_and_around_their_cells(angle, zoom, edges, explorers,
                                                                                       page):
    video, _ = edges[angle]
    page.get(explorers("sudrik", video).page(f"#step=1&vote_threshold={MORE_VOTES}"))
    assert wait_for(page, shown(1), timeout=LIVE_SECONDS)
    page.find_element(By.ID, "pin").click()
    box = page.find_element(By.CSS_SELECTOR, '.setting[data-setting="vote_threshold"] input[type=number]')
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(str(FEW_VOTES), Keys.TAB)
    page.find_element(By.ID, "actual").click()
    zoom_to(page, zoom)
    marks, only_b = compare_marks(page, "video")
    assert_on(marks, painted(only_b), ("video", zoom, angle, only_b))
    marks, only_b = compare_marks(page, "votes")
    import corner_line_viewers as clv
    rows_per_angle = marks[0].shape[0] // clv.sudrik_settings()["angles"]
    # At 1:1 a cell only in B dragged to the middle of its frame, and where
    # zoomed, zoomed in about it: in sight.
    zoom_to(page, "1:1")
    distance, line_angle = only_b[0]
    frame, *offset = page.execute_script(POINT, distance, (line_angle + 0.5) * rows_per_angle)
    ActionChains(page).move_to_element(frame).click_and_hold().move_by_offset(*(-round(v) for v in offset)) \
        .release().perform()
    if zoom != "1:1":
        frame, *offset = page.execute_script(POINT, distance, (line_angle + 0.5) * rows_per_angle)
        ActionChains(page).move_to_element_with_offset(frame, *map(round, offset)).click().send_keys("+").perform()
    marks, only_b = compare_marks(page, "votes")
    cells = np.zeros_like(marks[0])
    for distance, line_angle in only_b:
        cells[line_angle * rows_per_angle:(line_angle + 1) * rows_per_angle, distance] = True
    assert_on(marks, cells, ("votes", zoom, angle, only_b))
