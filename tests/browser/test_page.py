"""index.html of export folders, opened from the file system, and the same
page drawn from the live source (viewer-explore on the same video at the
same settings): the pictures of the step the address names (of one digit or
several), the keys and the address moving it, the plots holding every step's
figures, the timeline's strip coloured by a figure and a click on it, the
step's rows, the settings in the header, a run of no step, and, from the
files, a run of 10,000 steps opening and stepping fast, the plots and
the strip and the worst steps of a run's measures, and the link back to a batch's sweep."""

import base64
import json
import shutil
import time

import numpy as np
import pytest
from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import FOLDERS, choose_worst, drawn, read_csv, shown, wait_for, worst_steps

PICTURES = {"pelmar": ["video1", "videoH", "video4"], "sudrik": ["video", "video1", "votes"]}
PLOTS = {"pelmar": {"Corners of each frame": ["corners1", "corners2"], "Matched pairs": ["matches"]},
         "sudrik": {"Edge pixels": ["edge_pixels"], "Lines": ["lines"]}}
ROWS = {"pelmar": "matches.csv", "sudrik": "lines.csv"}
SETTINGS = {"pelmar": 13, "sudrik": 7}
# Each viewer's measures, as measures.csv names them; the live source has them at every step.
MEASURES = {"pelmar": ["tracked", "repeatability", "match_precision", "coverage"],
            "sudrik": ["stable", "distinct", "edge_support", "edge_density"]}
# How long the live source's plots may take to fill: its pass over the video.
PLOTTED_SECONDS = 60


@pytest.fixture
def opener(source, folders, videos, explorers):
    """opener(driver, folder, hash): the folder's page from the source,
    waited for until its step shows; what shown() returns."""
    def open_page(driver, folder, hash=""):
        if source == "files":
            driver.get((folders[folder] / "index.html").as_uri() + hash)
        else:
            viewer, video, settings = FOLDERS[folder]
            changed = "".join(f"&{name}={value}" for name, value in settings.items())
            driver.get(explorers(viewer, videos[video]).page((hash or "#step=1") + changed))
        return wait_for(driver, shown(), timeout=30)
    return open_page


def open_page(driver, folder, hash=""):
    driver.get((folder / "index.html").as_uri() + hash)
    return wait_for(driver, shown())


def plotted(driver):
    """Waits, on the live source, for its pass over the whole video to fill the plots."""
    return wait_for(driver, "return !window.explorePage || window.explorePage.plots.finished",
                    timeout=PLOTTED_SECONDS)


def press(driver, key):
    driver.find_element(By.TAG_NAME, "body").send_keys(key)


# Each picture the page shows, read back through a canvas: name -> RGB array.
READ_PICTURES = """
const out = {};
for (const img of document.querySelectorAll('[data-picture]')) {
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  canvas.getContext('2d').drawImage(img, 0, 0);
  const bytes = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  out[img.dataset.picture] = [canvas.width, canvas.height, btoa(text)];
}
return out;"""


def shown_pixels(driver):
    return {name: np.frombuffer(base64.b64decode(data), np.uint8).reshape(height, width, 4)[:, :, :3]
            for name, (width, height, data) in driver.execute_script(READ_PICTURES).items()}


@pytest.mark.parametrize("folder, viewer, step", [("pelmar", "pelmar", 3), ("sudrik", "sudrik", 3),
                                                  ("sudrik", "sudrik", 12), ("long", "pelmar", 123),
                                                  ("long", "pelmar", 1234)])
def test_it_opens_at_the_step_the_address_names_with_that_steps_pictures(folder, viewer, step, source, opener,
                                                                         folders, page):
    shown = opener(page, folder, f"#step={step}")
    assert shown, f"the pictures of step {step} never showed"
    shown_step, address, pictures = shown
    assert (shown_step, address) == (step, f"#step={step}"), (folder, step)
    if source == "files":
        assert pictures == [[p, f"{p}-{step:04d}.png"] for p in PICTURES[viewer]], (folder, step)
        return
    # The server's pictures, pixel for pixel the export's of that step.
    assert [p for p, _ in pictures] == PICTURES[viewer], (folder, step)
    for name, pixels in shown_pixels(page).items():
        written = np.asarray(Image.open(folders[folder] / f"{name}-{step:04d}.png").convert("RGB"))
        assert np.array_equal(pixels, written), (folder, step, name)


@pytest.fixture
def new_tab(page):
    """The browser in a tab of its own: a history of its own, far from
    Chromium's cap of 50 entries, which the whole suite would reach."""
    page.switch_to.new_window("tab")
    yield page
    page.close()
    page.switch_to.window(page.window_handles[0])


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_the_keys_and_the_address_move_it_and_back_leaves_the_page(viewer, opener, folders, new_tab):
    page = new_tab
    last = len(read_csv(folders[viewer] / "steps.csv"))
    assert opener(page, viewer, "#step=2")
    entries = page.execute_script("return history.length")
    for key, expected in [(Keys.ARROW_RIGHT, 3), (Keys.ARROW_RIGHT, 4), (Keys.ARROW_LEFT, 3), (Keys.END, last),
                          (Keys.ARROW_RIGHT, last), (Keys.HOME, 1), (Keys.ARROW_LEFT, 1)]:
        press(page, key)
        now = wait_for(page, shown(expected), timeout=30)
        assert now and now[1] == f"#step={expected}", (key, expected, now)
    page.execute_script("location.hash = '#step=5'")
    assert wait_for(page, shown(5), timeout=30)
    assert page.execute_script("return history.length") == entries + 1, "moving pushed history entries"
    page.execute_script("history.back()")
    assert wait_for(page, "return document.readyState === 'complete' && !document.querySelector('#slider')"
                          " || location.hash !== '#step=5'")


PLOT_POINTS = """
return [...document.querySelectorAll('canvas[data-plot]')].map((c) => {
  const chart = Chart.getChart(c);
  return [c.dataset.plot, chart.data.datasets.map((d) => [d.label, d.data.map((p) => [p.x, p.y])])];
});"""


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_each_plot_has_one_point_a_step_with_the_figures_of_steps_csv(viewer, source, opener, folders, page):
    steps = read_csv(folders[viewer] / "steps.csv")
    assert opener(page, viewer) and plotted(page)
    plots = page.execute_script(PLOT_POINTS)
    # The live source plots each measure too, as an export with --measures
    # does (whose measures.csv writes them to 9 digits), then its pass's
    # counts each pair carries on.
    measures = read_csv(folders[f"measured_{viewer}"] / "measures.csv") if source == "live" else []
    names = list(measures[0])[1:] if measures else []
    titles = list(PLOTS[viewer]) + names
    assert [title for title, _ in plots][:len(titles)] == titles
    assert len(plots) == len(titles) + (source == "live" and viewer == "pelmar"), [t for t, _ in plots]
    for title, datasets in plots:
        if title in names:
            assert [label for label, _ in datasets] == [title]
            assert datasets[0][1] == [[int(row["step"]), None if row[title] == "" else pytest.approx(float(row[title]),
                                                                                                    rel=1e-8)]
                                      for row in measures], title
            continue
        if title not in PLOTS[viewer]:
            assert all(len(points) == len(steps) for _, points in datasets), title
            continue
        assert [label for label, _ in datasets] == PLOTS[viewer][title]
        for label, points in datasets:
            assert points == [[int(s["step"]), int(s[label])] for s in steps], (title, label)


def test_clicking_a_plot_goes_to_that_step_and_hovering_shows_its_values(opener, folders, page):
    assert opener(page, "sudrik") and plotted(page)
    canvas = page.find_element(By.CSS_SELECTOR, "canvas[data-plot]")
    x, top = page.execute_script("""
        const chart = Chart.getChart(arguments[0]);
        return [chart.scales.x.getPixelForValue(7), chart.chartArea.top];""", canvas)
    width, height = canvas.size["width"], canvas.size["height"]
    ActionChains(page).move_to_element_with_offset(canvas, x - width / 2, top + 10 - height / 2).perform()
    tooltip = wait_for(page, """
        const t = Chart.getChart(arguments[0]).tooltip;
        return t.opacity > 0 && t.dataPoints.length ? t.dataPoints.map((p) => [p.parsed.x, p.parsed.y]) : null;""",
                       canvas)
    steps = read_csv(folders["sudrik"] / "steps.csv")
    assert tooltip == [[7, int(steps[6]["edge_pixels"])]]
    ActionChains(page).click().perform()
    assert wait_for(page, shown(7), timeout=30)


SHOWN_ROWS = """
const body = document.querySelector('#rows-table tbody');
const rows = [...body.rows].map((r) => [...r.cells].map((c) => c.textContent));
return rows.length ? rows : null;"""


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_below_the_pictures_are_the_steps_own_rows(viewer, opener, folders, page):
    rows = read_csv(folders[viewer] / ROWS[viewer])
    for step in (1, 4):
        assert opener(page, viewer, f"#step={step}")
        expected = [list(r.values()) for r in rows if int(r["step"]) == step][:300]
        shown = wait_for(page, SHOWN_ROWS) or []
        assert [[float(v) for v in r] for r in shown] == [[float(v) for v in r] for r in expected], (viewer, step)


def test_playing_steps_on_at_the_rate_chosen_and_pauses(opener, page):
    # The long run, whose end a slow machine cannot reach while the test
    # looks: at its end play stops by itself, and the click would start it.
    assert opener(page, "long", "#step=1")
    page.execute_script("document.querySelector('#rate').value = '25'")
    page.find_element(By.ID, "play").click()
    assert wait_for(page, "return window.viewerPage.step >= 6")
    page.find_element(By.ID, "play").click()
    paused = page.execute_script("return window.viewerPage.step")
    time.sleep(0.3)
    assert page.execute_script("return window.viewerPage.step") == paused


def test_one_to_one_shows_every_pixel_and_fitted_the_whole_picture(opener, page):
    assert opener(page, "pelmar")
    sizes = """const i = document.querySelector('[data-picture="video4"]');
               return [i.clientWidth, i.naturalWidth];"""
    fitted = page.execute_script(sizes)
    page.find_element(By.ID, "actual").click()
    actual = page.execute_script(sizes)
    assert actual[0] == actual[1] == fitted[1] and fitted[0] != fitted[1]


# --- Looking closer: zoom, the aids over the pair's circles, rows and
# pictures linked, the inspector, the lines painted.

# Where a picture point (x, y) of a picture lies as shown, fitted or zoomed:
# its frame, the CSS pixels from the frame's middle (as Selenium offsets a
# pointer), the CSS pixels a picture pixel, and whether the picture runs
# past its frame on both sides, across and down (else it is centred in it,
# or held at its edge).
AT_POINT = """
const [name, x, y] = arguments, img = document.querySelector(`[data-picture='${name}']`);
const frame = img.parentElement, box = img.getBoundingClientRect(), room = frame.getBoundingClientRect();
let scale = box.width / img.naturalWidth, left = box.left, top = box.top;
if (!document.body.classList.contains('actual')) {  // fitted: contained in the img's box
  scale = Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight);
  left += (box.width - img.naturalWidth * scale) / 2;
  top += (box.height - img.naturalHeight * scale) / 2;
}
return [frame, left + (x + 0.5) * scale - (room.left + room.width / 2),
        top + (y + 0.5) * scale - (room.top + room.height / 2), scale,
        [box.left < room.left - 0.5 && box.right > room.right + 0.5, box.top < room.top - 0.5 && box.bottom > room.bottom + 0.5]];"""


def set_choice(driver, select, value):
    driver.execute_script("const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                          "s.dispatchEvent(new Event(s.id === 'zoom' ? 'change' : 'input'));", select, value)


def step_rows(folder, table, step):
    return [r for r in read_csv(folder / table) if r["step"] == str(step)]


def ring(shape, centre, low, high):
    """The pixels whose centres lie from low to high pixels of centre's."""
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    distance = np.hypot(x - centre[0], y - centre[1])
    return (distance >= low) & (distance <= high)


def test_corners_enlarged_leave_the_matches_circles_in_sight_and_each_match_is_joined(source, opener, folders, page):
    assert opener(page, "pelmar", "#step=2")
    page.find_element(By.ID, "aid-corners").click()
    set_choice(page, "aid-joins", "all")
    picture = np.asarray(Image.open(folders["pelmar"] / "video4-0002.png").convert("RGB"))
    width = picture.shape[1] // 2
    matches = [((int(float(r["x1"])), int(float(r["y1"]))), (int(float(r["x2"])) + width, int(float(r["y2"]))),
                CIRCLES[int(r["colour"])]) for r in step_rows(folders["pelmar"], "matches.csv", 2)]
    assert matches
    # The viewer's circles: its matches' colours, five pixels about their corners.
    circles = np.zeros(picture.shape[:2], bool)
    for first, second, colour in matches:
        for centre in (first, second):
            circles |= ring(picture.shape, centre, 4, 6) & (picture == colour).all(axis=2)
    assert circles.any()
    for level in (1, 2):
        set_choice(page, "zoom", str(level))
        assert wait_for(page, "const c = document.querySelector(`[data-layer='video4'] canvas`);"
                              "return !c.hidden && c.closest('.frame').querySelector('[data-picture]').clientWidth === "
                              "arguments[0] * c.closest('.frame').querySelector('[data-picture]').naturalWidth", level)
        marks, seen = drawn(page, "[data-layer='video4'] canvas")
        covered = np.argwhere(marks & circles & seen)
        assert len(covered) == 0, f"{source} at {level}x: the aids cover the viewer's circles at {covered[:5]}"
        for first, second, _ in matches:
            for centre in (first, second):  # a ring outside the circle, at whatever zoom
                if seen[centre[1], centre[0]]:
                    assert (marks & ring(picture.shape, centre, 7, 8.5)).any(), (source, level, centre)
            middle = ((first[0] + second[0]) // 2, (first[1] + second[1]) // 2)
            if seen[middle[1], middle[0]]:
                assert (marks & ring(picture.shape, middle, 0, 1.5)).any(), (source, level, "join", first, second)


# The picture point (x, y) under CSS pixels (dx, dy) from the middle of a
# picture's frame, as shown fitted or zoomed.
UNDER = """
const [name, dx, dy] = arguments, img = document.querySelector(`[data-picture='${name}']`);
const box = img.getBoundingClientRect(), room = img.parentElement.getBoundingClientRect();
let scale = box.width / img.naturalWidth, left = box.left, top = box.top;
if (!document.body.classList.contains('actual')) {
  scale = Math.min(box.width / img.naturalWidth, box.height / img.naturalHeight);
  left += (box.width - img.naturalWidth * scale) / 2;
  top += (box.height - img.naturalHeight * scale) / 2;
}
return [(room.left + room.width / 2 + dx - left) / scale, (room.top + room.height / 2 + dy - top) / scale];"""


# Each picture as shown: its name, CSS pixels a picture pixel, its left and
# top edges, whether drawn nearest-neighbour.
SHOWN_AT = """
return [...document.querySelectorAll('[data-picture], [data-compare]')].map((img) => {
  const box = img.getBoundingClientRect();
  return [img.dataset.picture || img.dataset.compare, box.width / img.naturalWidth, box.left, box.top,
          getComputedStyle(img).imageRendering];
});"""


@pytest.mark.parametrize("viewer, picture, point", [("pelmar", "video4", (100, 40)), ("sudrik", "video", (80, 60))])
def test_zoom_keeps_the_point_under_the_pointer_and_every_picture_in_step(viewer, picture, point, source, opener,
                                                                         page):
    assert opener(page, viewer, "#step=2")
    if source == "live":  # A and B shown too
        page.find_element(By.ID, "pin").click()
        assert wait_for(page, "const s = window.explorePage.shown; return s !== null && s.pinned !== null", timeout=30)
    # The frame in sight whole, so that Selenium's pointer offsets are from its middle.
    page.execute_script("document.querySelector(`[data-picture='${arguments[0]}']`).parentElement"
                        ".scrollIntoView({block: 'center'})", picture)
    frame, dx, dy, *_ = page.execute_script(AT_POINT, picture, *point)
    ActionChains(page).move_to_element_with_offset(frame, round(dx), round(dy)).click().perform()
    for level in (1, 2, 4, 8):
        before = page.execute_script(UNDER, picture, round(dx), round(dy))
        ActionChains(page).send_keys("+").perform()
        assert page.execute_script("return window.viewerPage.zoom.level") == level
        after, (wide, tall) = page.execute_script(UNDER, picture, round(dx), round(dy)), \
            page.execute_script(AT_POINT, picture, *point)[4]
        # Where the picture runs past its frame, the point stays under the pointer.
        assert (abs(after[0] - before[0]) < 1 or not wide) and (abs(after[1] - before[1]) < 1 or not tall), \
            f"{source} at {level}x: under the pointer {before} before, {after} after"
        shown_at = page.execute_script(SHOWN_AT)
        assert all(s == level and rendering == "pixelated" for _, s, _, _, rendering in shown_at), shown_at
    # A drag on one picture pans them all by as much, A and B too.
    ActionChains(page).click_and_hold().move_by_offset(-37, -23).release().perform()
    moved = page.execute_script(SHOWN_AT)
    assert len(moved) == (5 if source == "live" else 3)
    assert all((round(a[2] - b[2]), round(a[3] - b[3])) == (-37, -23) for a, b in zip(moved, shown_at)), \
        (shown_at, moved)


def test_a_row_pointed_at_is_marked_in_the_pictures_and_a_corner_clicked_is_inspected_and_its_row_shown(
        source, opener, folders, page):
    assert opener(page, "pelmar", "#step=2")
    page.find_element(By.ID, "actual").click()
    rows = step_rows(folders["pelmar"], "matches.csv", 2)
    width = int(page.execute_script("return document.querySelector(`[data-picture='video4']`).naturalWidth")) // 2
    index = len(rows) // 2
    row = rows[index]
    tr = wait_for(page, "return document.querySelector(`#rows-table tr[data-row='${arguments[0]}']`)", index)
    ActionChains(page).move_to_element(tr).perform()
    assert wait_for(page, "return !document.querySelector(`[data-layer='video4'] canvas`).hidden")
    marks, _ = drawn(page, "[data-layer='video4'] canvas")
    for centre in ((int(float(row["x1"])), int(float(row["y1"]))), (int(float(row["x2"])) + width, int(float(row["y2"])))):
        assert (marks & ring(marks.shape, centre, 10, 11.5)).any(), (source, "the row's corners are not marked", centre)
    # The second frame's corner clicked: what it is, and its row picked and in sight.
    page.execute_script("window.scrollTo(0, 0)")
    frame, dx, dy, *_ = page.execute_script(AT_POINT, "video4", int(float(row["x2"])) + width, int(float(row["y2"])))
    ActionChains(page).move_to_element_with_offset(frame, round(dx), round(dy)).click().perform()
    inspected = wait_for(page, "return window.viewerPage.inspected")
    frames = page.execute_script("return window.viewerPage.inspected && document.getElementById('where').textContent")
    assert inspected["finding"] == {"kind": "corner", "frame": 1, "index": int(row["corner2"])}, inspected
    assert inspected["title"] == f"Corner {row['corner2']} of frame {frames.split(' and ')[-1]}", inspected
    facts = dict((term, text) for term, text, *_ in inspected["facts"])
    assert facts["at"].startswith(f"x {float(row['x2']):g}, y {float(row['y2']):g}") and facts["patch sum"] == row["sum2"]
    partners = [r for r in rows if r["corner2"] == row["corner2"]]
    assert [term for term in facts if term.startswith("matched with")] == \
        [f"matched with corner {r['corner1']} of frame {frames.split('frames ')[1].split(' and ')[0]}" for r in partners]
    for r in partners:
        assert any(f"patch sum {r['sum1']} " in text for text in facts.values()), (r, facts)
    picked = page.execute_script("""const tr = document.querySelector('#rows-table tr.picked'), box = tr.getBoundingClientRect();
        return [Number(tr.dataset.row), box.top >= 0 && box.bottom <= innerHeight + 1];""")
    assert picked == [rows.index(partners[0]), True], picked


def test_a_line_clicked_on_the_vote_map_is_inspected_its_row_shown_and_a_row_pointed_at_marked(source, opener,
                                                                                             folders, page):
    assert opener(page, "sudrik", "#step=1")
    rows = step_rows(folders["sudrik"], "lines.csv", 1)
    cells = [(int(r["angle"]), int(r["distance"])) for r in rows]
    # The line whose cell lies furthest from every other's: a click on it is its alone.
    index = max(range(len(rows)), key=lambda i: min([abs(cells[i][0] - a) * 4 + abs(cells[i][1] - d)
                                                     for j, (a, d) in enumerate(cells) if j != i] or [0]))
    rows_per_angle = page.execute_script("return document.querySelector(`[data-picture='votes']`).naturalHeight") \
        / int(page.execute_script("return window.viewerPage && 135") or 135)
    angle, distance = cells[index]
    frame, dx, dy, *_ = page.execute_script(AT_POINT, "votes", distance, (angle + 0.5) * rows_per_angle - 0.5)
    ActionChains(page).move_to_element_with_offset(frame, round(dx), round(dy)).click().perform()
    inspected = wait_for(page, "return window.viewerPage.inspected")
    assert inspected and inspected["finding"] == {"kind": "line", "row": index}, inspected
    facts = dict((term, text) for term, text, *_ in inspected["facts"])
    assert (inspected["title"], facts["votes"]) == (f"Line at {angle}\u00b0, {distance} px", rows[index]["votes"])
    assert page.execute_script("return Number(document.querySelector('#rows-table tr.picked').dataset.row)") == index
    # Another row pointed at: its line drawn over the picture the viewer paints.
    page.find_element(By.ID, "actual").click()
    other = (index + 1) % len(rows)
    ActionChains(page).move_to_element(page.find_element(By.CSS_SELECTOR, f"#rows-table tr[data-row='{other}']")).perform()
    assert wait_for(page, "return !document.querySelector(`[data-layer='video'] canvas`).hidden")
    marks, _ = drawn(page, "[data-layer='video'] canvas")
    assert marks.any(), "the row pointed at is not marked in the picture"


@pytest.mark.parametrize("folder, step, offered", [("many", 2, True), ("sudrik", 1, False)])
def test_the_line_picture_says_how_many_lines_it_painted_and_offers_the_aids_where_crowded(folder, step, offered,
                                                                                          opener, folders, page):
    assert opener(page, folder, f"#step={step}")
    count = len(step_rows(folders[folder], "lines.csv", step))
    note = wait_for(page, "const n = document.querySelector('.lines-note .painted'); return n && n.textContent")
    assert note == f"{count:,} line{'s' if count != 1 else ''} painted", note
    button = page.find_element(By.CSS_SELECTOR, ".lines-note button")
    assert button.is_displayed() == offered, (folder, count)
    if offered:
        button.click()
        assert page.find_element(By.ID, "aid-lines").is_selected()
        assert page.find_element(By.ID, "aid-strongest").get_attribute("value") == "50"
        assert wait_for(page, LAYER_PIXELS, "video")


def test_an_export_of_no_step_has_a_page_that_says_so(source, folders, videos, explorers, page):
    if source == "files":
        page.get((folders["empty"] / "index.html").as_uri())
    else:
        page.get(explorers("pelmar", videos["one"]).page())
    message = wait_for(page, "const e = document.querySelector('#empty'); return !e.hidden && e.textContent")
    assert "holds no step" in message, source
    # No picture: no viewer's aids, nor the zoom, are offered.
    offered = [element for element in ("aids", "zooming", "figures", "worst")
               if page.find_element(By.ID, element).is_displayed()]
    assert offered == [], source


def test_a_run_of_ten_thousand_steps_opens_at_once_and_steps_in_a_frame(folders, page):
    assert open_page(page, folders["long"], "#step=5000")
    opened_ms = page.execute_script("return window.viewerPage.firstPicturesMs")
    assert opened_ms < 2000, f"first pictures after {opened_ms:.0f} ms"
    times = []
    for _ in range(8):
        # Its neighbours are loaded while the step is looked at.
        time.sleep(0.3)
        before = page.execute_script("return window.viewerPage.step")
        press(page, Keys.ARROW_RIGHT)
        assert wait_for(page, shown(before + 1))
        times.append(page.execute_script("return window.viewerPage.lastStepMs"))
    # A step in a frame as a rule; on a machine busy with the other suites
    # one step may wait for the processor, but none for long.
    assert sorted(times)[len(times) // 2] < 50 and max(times) < 150, times


@pytest.mark.parametrize("folder, viewer, changed", [
    ("tuned", "sudrik", [["canny_high", "canny_high = 150"], ["angles", "angles = 40"]]),
    ("pelmar", "pelmar", []),
])
def test_the_header_shows_the_changed_settings_and_every_one_on_demand(folder, viewer, changed, opener, folders,
                                                                      page):
    assert opener(page, folder)
    shown = page.execute_script("""
const visible = (e) => e.getClientRects().length > 0;
return [...document.querySelectorAll('header .changed-setting')].filter(visible)
  .map((e) => [e.dataset.setting, e.textContent]);""")
    assert shown == changed, folder
    table = page.find_element(By.ID, "settings-table")
    assert not table.is_displayed(), f"{folder}: every setting shown before it was asked for"
    page.find_element(By.CSS_SELECTOR, "#all-settings summary").click()
    rows = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
            for tr in table.find_elements(By.CSS_SELECTOR, "tbody tr")]
    assert table.is_displayed() and len(rows) == SETTINGS[viewer], (folder, rows)
    written = json.loads((folders[folder] / "settings.json").read_text())
    assert {row[0]: row[1] for row in rows} == {name: json.dumps(value) for name, value in written["settings"].items()}
    assert [row[0] for row in rows if row[1] != row[2]] == [name for name, _ in changed] == written["changed"]


@pytest.mark.parametrize("folder, picture, words", [
    ("pelmar", "videoH", "videoH: first frame: Harris response above 0.0001 in black"),
    ("tuned_pelmar", "videoH", "Harris response above 0.002 in black"),
    ("pelmar", "video4", "patch sums differing by at least 1 and less than 2"),
    ("sudrik", "video1", "video1: Canny edges (thresholds 10 and 200, aperture 3)"),
    ("tuned", "video1", "Canny edges (thresholds 10 and 150, aperture 3)"),
    ("sudrik", "votes", "vote table: angle 0\u2013134 \u00b0 down, distance 0\u2013799 across, colour = votes"),
    ("tuned", "votes", "angle 0\u201339 \u00b0 down"),
    ("many", "video", "above 20 votes"),
])
def test_each_picture_says_what_it_shows_with_the_runs_settings(folder, picture, words, opener, page):
    assert opener(page, folder)
    caption = page.execute_script("return document.querySelector(`figcaption[data-caption='${arguments[0]}']`)"
                                  ".textContent", picture)
    assert words in caption, (folder, picture, caption)


def tick_labels(page, axis):
    return page.execute_script(
        "return [...document.querySelectorAll(`.axis.${arguments[0]} .tick`)].map((t) => t.textContent)", axis)


@pytest.mark.parametrize("folder, angles", [("sudrik", 135), ("tuned", 40), ("many", 135)])
def test_the_vote_map_has_axes_to_the_tables_size_and_a_scale_to_the_steps_most_votes(folder, angles, opener,
                                                                                     folders, page):
    assert opener(page, folder, "#step=1")
    angle = wait_for(page, "return document.querySelectorAll('.axis.angle .tick').length") and tick_labels(page, "angle")
    distance = tick_labels(page, "distance")
    assert (angle[0], angle[-1], distance[0], distance[-1]) == ("0\u00b0", f"{angles - 1}\u00b0", "0", "799"), folder
    lines = [int(r["votes"]) for r in read_csv(folders[folder] / "lines.csv") if r["step"] == "1"]
    if lines:  # the table's most votes are those of its strongest line
        most = wait_for(page, "return document.querySelector('.scale-most').textContent")
        assert most == str(max(lines)), folder


@pytest.mark.parametrize("viewer, counts, frames", [("pelmar", "corners", ["frame1", "frame2"]),
                                                    ("sudrik", "edge pixels", ["frame"])])
def test_the_header_and_a_plots_hover_name_the_step_and_its_frames(viewer, counts, frames, opener, folders, page):
    steps = read_csv(folders[viewer] / "steps.csv")
    named = lambda k: ("frame " if len(frames) == 1 else "frames ") + " and ".join(steps[k - 1][f] for f in frames)
    assert opener(page, viewer, "#step=3") and plotted(page)
    assert page.find_element(By.ID, "where").text.endswith(named(3)), viewer
    canvas = page.find_element(By.CSS_SELECTOR, "canvas[data-plot]")
    x, top, titles = page.execute_script("""
        const chart = Chart.getChart(arguments[0]);
        return [chart.scales.x.getPixelForValue(2), chart.chartArea.top,
                [chart.options.scales.x.title.text, chart.options.scales.y.title.text]];""", canvas)
    assert titles == ["step", f"{counts} in the step"], viewer
    width, height = canvas.size["width"], canvas.size["height"]
    ActionChains(page).move_to_element_with_offset(canvas, x - width / 2, top + 10 - height / 2).perform()
    hover = wait_for(page, "const t = Chart.getChart(arguments[0]).tooltip; return t.opacity > 0 && t.title",
                     canvas)
    assert hover == [f"step 2: {named(2)}"], viewer


def test_rows_page_to_the_last_row_of_a_step_with_more_than_a_page(opener, folders, page):
    step = 2
    expected = [list(r.values()) for r in read_csv(folders["many"] / "lines.csv") if int(r["step"]) == step]
    assert len(expected) > 300
    # Both steps' rows past a page are in one file, their chunk's.
    assert sorted(p.name for p in folders["many"].glob("more-rows-*")) == ["more-rows-0001.js"]
    assert opener(page, "many", f"#step={step}")
    read = """const rows = [...document.querySelectorAll('#rows-table tbody tr')]
                .map((r) => [...r.cells].map((c) => c.textContent));
              return rows.length && rows[0].join() !== arguments[0] ? rows : null;"""
    shown, last = [], ""
    while True:
        rows = wait_for(page, read, last)
        assert rows, f"no rows after {len(shown)}"
        shown += rows
        last = rows[0] and ",".join(rows[0])
        if not page.find_element(By.ID, "rows-next").is_enabled():
            break
        page.find_element(By.ID, "rows-next").click()
    assert shown == expected
    page.find_element(By.ID, "rows-previous").click()
    assert wait_for(page, read, last)[0] == expected[len(expected) - len(rows) - 300]


# The colours the corner viewer circles its matched pairs in, in turn, as red, green, blue.
CIRCLES = [(0, 0, 255), (0, 255, 0), (255, 0, 0), (0, 255, 255), (255, 255, 0), (100, 0, 100), (125, 255, 0),
           (255, 255, 255), (255, 0, 255), (180, 20, 10)]


def test_each_match_shows_the_colour_of_its_circles(opener, page):
    assert opener(page, "pelmar", "#step=1")
    shown = wait_for(page, """
        const rows = [...document.querySelectorAll('#rows-table tbody tr')];
        return rows.length && rows.map((r) => [r.cells[r.cells.length - 1].textContent,
                                               getComputedStyle(r.querySelector('.swatch')).backgroundColor]);""")
    assert shown
    for colour, swatch in shown:
        assert swatch == "rgb(%d, %d, %d)" % CIRCLES[int(colour)], (colour, swatch)


@pytest.mark.parametrize("viewer, plot, says", [("pelmar", "Corners of each frame", True),
                                                ("sudrik", "Edge pixels", False)])
def test_the_counts_plot_says_the_carried_bound_is_the_viewers_rule(viewer, plot, says, source, opener, page):
    assert opener(page, viewer)
    notes = page.execute_script("return [...document.querySelectorAll('.plot-note')]"
                                ".map((n) => [n.dataset.note, n.textContent])")
    # The live source plots the measures too, each with its definition below it.
    measures = MEASURES[viewer] if source == "live" else []
    counts = notes[:len(notes) - len(measures)]
    assert [title for title, _ in notes[len(counts):]] == measures, viewer
    assert [title for title, _ in counts] == ([plot] if says else []), viewer
    assert all("never rise" in text and "500" in text for _, text in counts), notes


PICTURE_PIXELS = """
const sums = [];
for (const img of document.querySelectorAll('[data-picture]')) {
  const c = document.createElement('canvas');
  c.width = img.naturalWidth;
  c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  let sum = 0;
  for (const v of g.getImageData(0, 0, c.width, c.height).data) sum = (sum * 31 + v) % 2147483647;
  sums.push([img.dataset.picture, img.getAttribute('src'), c.width, c.height, sum]);
}
return sums;"""

LAYER_PIXELS = """
const canvas = document.querySelector(`[data-layer='${arguments[0]}'] canvas`);
if (canvas.hidden || !canvas.width) return 0;
const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let drawn = 0;
for (let i = 3; i < data.length; i += 4) drawn += data[i] > 0;
return drawn;"""


# Whether the ring around a corner at (x, y) of a picture crosses the point
# the ring's radius to its right.
RING_AT = """
const canvas = document.querySelector(`[data-layer='${arguments[0]}'] canvas`);
const img = document.querySelector(`[data-picture='${arguments[0]}']`);
const ratio = window.devicePixelRatio || 1, scale = canvas.width / ratio / img.naturalWidth;
const x = Math.round(((Math.trunc(arguments[1]) + 0.5) * scale + 6) * ratio);
const y = Math.round((Math.trunc(arguments[2]) + 0.5) * scale * ratio);
const around = canvas.getContext('2d').getImageData(x - 1, y - 1, 3, 3).data;
return [3, 7, 11, 15, 19, 23, 27, 31, 35].some((i) => around[i] > 0);"""


@pytest.mark.parametrize("folder, aid, pictures", [("pelmar", "aid-corners", ["video1", "video4"]),
                                                   ("many", "aid-lines", ["video"])])
def test_aids_are_off_at_first_and_draw_over_the_pictures_without_touching_them(folder, aid, pictures, source,
                                                                                opener, folders, served, page):
    if source == "files":
        page.get(f"{served}/{folders[folder].name}/index.html#step=2")
        assert wait_for(page, shown(2))
    else:
        assert opener(page, folder, "#step=2")
    before = page.execute_script(PICTURE_PIXELS)
    boxes = page.find_elements(By.CSS_SELECTOR, "#aids input[type=checkbox]")
    assert boxes and not any(b.is_selected() for b in boxes), folder
    layers = page.execute_script("return [...document.querySelectorAll('#pictures .layer canvas')].map((c) => c.hidden)")
    assert layers and all(layers), "an aid was drawn before it was asked for"
    page.find_element(By.ID, aid).click()
    for picture in pictures:
        assert wait_for(page, LAYER_PIXELS, picture), (aid, picture)
    if aid == "aid-corners":
        corners = [r for r in read_csv(folders[folder] / "corners.csv") if r["step"] == "2" and r["pair_frame"] == "1"]
        for corner in corners[:5]:
            assert page.execute_script(RING_AT, "video1", float(corner["x"]), float(corner["y"])), corner
    else:
        every = page.execute_script(LAYER_PIXELS, "video")
        page.find_element(By.ID, "aid-strongest").send_keys("1")
        assert wait_for(page, f"const drawn = (() => {{ {LAYER_PIXELS} }})(); return drawn > 0 && drawn < arguments[1]",
                        "video", every), "the strongest line alone drew as much as every line"
    assert page.execute_script(PICTURE_PIXELS) == before, "an aid changed a picture"
    page.find_element(By.ID, aid).click()
    assert wait_for(page, "return [...document.querySelectorAll('#pictures .layer canvas')].every((c) => c.hidden)")


# The strip's colours read back from its canvas, as [r, g, b], at each step:
# under the slider's thumb centre there and a little inside either side of
# half way to its neighbours' ([left, centre, right]); and the thumb
# centres, in CSS pixels from the slider's left. The centres follow the
# slider's own geometry: its thumb's width (--thumb) less, spread evenly
# from the first step to the last.
STRIP_PIXELS = """
const strip = document.getElementById('strip'), slider = document.getElementById('slider');
const box = strip.getBoundingClientRect(), track = slider.getBoundingClientRect();
const thumb = parseFloat(getComputedStyle(slider).getPropertyValue('--thumb'));
const steps = Number(slider.max), ratio = strip.width / box.width, inside = 2;
const pitch = (track.width - thumb) / Math.max(1, steps - 1);
const data = strip.getContext('2d').getImageData(0, 0, strip.width, strip.height).data;
const colour = (x) => {
  const at = (Math.floor(strip.height / 2) * strip.width + Math.floor(Math.min(box.width - 1, Math.max(0, x)) * ratio)) * 4;
  return [data[at], data[at + 1], data[at + 2], data[at + 3]];
};
const centres = [], colours = [];
for (let s = 1; s <= steps; ++s) {
  const x = thumb / 2 + (s - 1) * pitch;
  centres.push(x);
  colours.push([x - pitch / 2 + inside, x, x + pitch / 2 - inside].map(colour));
}
return {left: box.left - track.left, width: box.width - track.width, centres, pitch, colours,
        stops: window.viewerPages.stripColours, empty: window.viewerPages.stripEmpty};"""


def rgb(hex_colour):
    return [int(hex_colour[i:i + 2], 16) for i in (1, 3, 5)]


def strip_expected(values, stops, empty):
    """Each step's colour: its value's place from the least to the most along
    the stops, gray where the value is empty."""
    known = [v for v in values if v is not None]
    least, most = min(known), max(known)
    colours = []
    for value in values:
        if value is None:
            colours.append(rgb(empty))
            continue
        t = (value - least) / (most - least) if most > least else 0.5
        at = t * (len(stops) - 1)
        i = min(len(stops) - 2, int(at))
        a, b = rgb(stops[i]), rgb(stops[i + 1])
        colours.append([u + (v - u) * (at - i) for u, v in zip(a, b)])
    return colours


def choose_strip_figure(page, name):
    page.execute_script("const c = document.getElementById('strip-figure'); c.value = arguments[0];"
                        "c.dispatchEvent(new Event('change'));", name)
    assert page.execute_script("return window.viewerPage.strip.figure") == name


def assert_strip_follows(page, values, case, steps=None):
    """The strip coloured by values, a step each; given steps (more than
    the values: the source still counting), the steps past them uncoloured."""
    read = page.execute_script(STRIP_PIXELS)
    assert abs(read["left"]) < 0.02 and abs(read["width"]) < 0.02, f"{case}: the strip is not under the slider's track"
    expected = strip_expected(values, read["stops"], read["empty"])
    assert len(read["colours"]) == (len(expected) if steps is None else steps), case
    for step, shown in enumerate(read["colours"], 1):
        for place, colour in zip(("left", "centre", "right"), shown):
            if step > len(expected):
                assert colour[3] == 0, (case, step, place, "coloured before it was counted", colour)
                continue
            wanted = expected[step - 1]
            assert colour[3] == 255 and all(abs(c - w) <= 1 for c, w in zip(colour, wanted)), \
                (case, step, place, colour, wanted)
    return read["centres"], read["pitch"]


# Each viewer's figures of steps.csv offered to the strip (every column but
# the step and its frames), the rows' count first chosen.
STRIP_FIGURES = {"pelmar": ["corners1", "corners2", "matches"], "sudrik": ["edge_pixels", "lines"]}
ROWS_COUNT = {"pelmar": "matches", "sudrik": "lines"}


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_the_strip_is_coloured_by_the_figure_chosen_and_a_click_on_it_goes_to_that_step(viewer, source, opener,
                                                                                       folders, page):
    steps = read_csv(folders[viewer] / "steps.csv")
    assert opener(page, viewer, "#step=1") and plotted(page)
    offered = page.execute_script("return [...document.querySelectorAll('#strip-figure option')].map((o) => o.value)")
    # The live source's measures too, as an export's with --measures.
    measures = MEASURES[viewer] if source == "live" else []
    assert offered == STRIP_FIGURES[viewer] + measures
    assert page.execute_script("return window.viewerPage.strip.figure") == ROWS_COUNT[viewer]
    measured = read_csv(folders[f"measured_{viewer}"] / "measures.csv")
    values = {name: [int(s[name]) for s in steps] for name in STRIP_FIGURES[viewer]}
    values.update({name: [None if m[name] == "" else float(m[name]) for m in measured] for name in measures})
    for figure in [ROWS_COUNT[viewer]] + [f for f in offered if f != ROWS_COUNT[viewer]]:
        choose_strip_figure(page, figure)
        centres, pitch = assert_strip_follows(page, values[figure], f"{viewer} {figure}")
    # Near the edge of a step's colour, on either side, is that step.
    slider = page.find_element(By.ID, "slider")
    for step, side in ((len(steps), -1), (2, 1), (3, -1)):
        x = centres[step - 1] + side * (pitch / 2 - 3)
        ActionChains(page).move_to_element_with_offset(slider, x - slider.size["width"] / 2, 0).click().perform()
        assert wait_for(page, shown(step), timeout=30), f"a click at step {step} went elsewhere"


MEASURE_POINTS = """
return [...document.querySelectorAll('canvas[data-plot]')].map((c) => {
  const chart = Chart.getChart(c);
  return [c.dataset.plot, chart.options.scales.y.title.text, chart.data.datasets[0].data.map((p) => [p.x, p.y])];
});"""


# A measure of each viewer for the strip; the line viewer's stable is empty
# at the first step, which the strip shows in gray.
@pytest.mark.parametrize("viewer, strip, empty", [("measured_pelmar", "repeatability", False),
                                                  ("measured_sudrik", "stable", True)])
def test_a_runs_measures_are_plotted_offered_to_the_strip_and_their_worst_steps_listed(viewer, strip, empty, folders,
                                                                                     page):
    measures = read_csv(folders[viewer] / "measures.csv")
    names = list(measures[0])[1:]
    number = lambda text: None if text == "" else (int(text) if text.isdigit() else float(text))
    assert any(row[strip] == "" for row in measures) == empty, f"{viewer}: {strip}"
    assert open_page(page, folders[viewer], "#step=1")
    plots = {title: (axis, points) for title, axis, points in page.execute_script(MEASURE_POINTS)}
    notes = dict(page.execute_script("return [...document.querySelectorAll('.plot-note')]"
                                     ".map((n) => [n.dataset.note, n.textContent])"))
    definitions = {m["name"]: m for m in page.execute_script("return window.viewerRun.measures")}
    assert list(definitions) == names
    for name in names:
        axis, points = plots[name]
        assert points == [[int(row["step"]), number(row[name])] for row in measures], name
        assert notes[name] == definitions[name]["definition"] and notes[name], name
        assert axis.endswith("in the step") and (axis.startswith("fraction") == (definitions[name]["kind"] == "fraction"))
    offered = page.execute_script("return [...document.querySelectorAll('#strip-figure option')].map((o) => o.value)")
    assert offered[-len(names):] == names
    choose_strip_figure(page, strip)
    assert_strip_follows(page, [number(row[strip]) for row in measures], f"{viewer} {strip}")
    # The step's row of figures: its counts, then its measures, an empty one a dash.
    counts = read_csv(folders[viewer] / "steps.csv")[0]
    row = page.execute_script("""return [...document.querySelectorAll('#step-figures tr[data-side=step] td')]
        .map((td) => [td.dataset.figure, td.dataset.value, td.textContent]);""")
    frames = page.execute_script("return window.viewerRun.frames")
    assert [name for name, *_ in row] == [name for name in counts if name != "step" and name not in frames] + names
    for name, value, text in row:
        wanted = number(counts[name] if name in counts else measures[0][name])
        assert (number(value), text == "\u2014") == (wanted, wanted is None), name
    # Its worst steps of each measure, each a button to its step.
    for name in names:
        choose_worst(page, name)
        assert page.execute_script("return window.viewerPage.worst.steps") == \
            worst_steps([number(row[name]) for row in measures], definitions[name]["better"]), name
    page.find_elements(By.CSS_SELECTOR, "#worst-list button[data-step]")[-1].click()
    assert wait_for(page, shown(page.execute_script("return window.viewerPage.worst.steps.at(-1)")))


def test_an_export_of_a_sweep_links_back_to_the_sweeps_page_and_one_of_its_own_does_not(folders, tmp_path, page):
    """The link the batch names in a combination's page, in its header, to
    the video's part of the batch's page; a plain export shows none."""
    back_link = pytest.importorskip("corner_line_viewers.batch.back_link", reason="the Python package is not built")
    out = tmp_path / "out"
    combination = out / "clip" / "canny_high-150"
    shutil.copytree(folders["sudrik"], combination)
    back_link.link_back(str(combination), str(out), str(combination))
    (out / "index.html").write_text('<!DOCTYPE html><title>the sweep</title><section id="video-clip"></section>')
    assert open_page(page, combination, "#step=3")[0] == 3
    link = page.find_element(By.CSS_SELECTOR, "header #sweep-link")
    assert link.text == "\u2190 back to the sweep"
    link.click()
    assert wait_for(page, "return document.title === 'the sweep' && location.href") == \
        (out / "index.html").as_uri() + "#video-clip"
    assert open_page(page, folders["sudrik"])
    assert page.find_elements(By.ID, "sweep-link") == []
