"""viewer-explore's page in Chromium: the step's pictures against
viewer-export's, pixel for pixel, at the defaults and after a setting
change; A and B compared on scenes whose answer is known; the address, the
keys, the plots, the export button, a burst of setting changes, and a
slider's drag, its previews marked and its end exact."""

import json
from pathlib import Path

import numpy as np
import pytest
from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import export, scene, write_video
from explorer import drag_slider, open_explorer, page_pictures, shown, soak, wait_for

CLIP_FRAMES = 13
# The line scene: a strong edge, and a weak one that Canny's default upper
# threshold misses and a lower one finds (Sobel's 3 x 3 gradient of a step
# of 30 gray levels is 120, under 200 and over 100).
LINE_SCENE = {"size": (320, 240), "strong": 80, "weak": 220, "levels": (0, 200, 230)}
LOWER_CANNY = 100
# The corner scene: a large square whose corners are far apart, and a small
# one whose corners lie closer than a larger min distance, so all but one
# of them are dropped.
CORNER_SCENE = {"size": (320, 240), "large": (40, 60, 100), "small": (200, 80, 14)}
LARGER_MIN_DISTANCE = 30


def line_frame():
    width, height = LINE_SCENE["size"]
    frame = np.full((height, width), LINE_SCENE["levels"][0], np.uint8)
    frame[:, LINE_SCENE["strong"]:] = LINE_SCENE["levels"][1]
    frame[:, LINE_SCENE["weak"]:] = LINE_SCENE["levels"][2]
    return frame


def corner_frame():
    width, height = CORNER_SCENE["size"]
    frame = np.zeros((height, width), np.uint8)
    for x, y, side in (CORNER_SCENE["large"], CORNER_SCENE["small"]):
        frame[y:y + side, x:x + side] = 255
    return frame


@pytest.fixture(scope="session")
def videos(tmp_path_factory):
    work = tmp_path_factory.mktemp("explore-videos")
    return {"clip": scene(work / "clip.mp4", 160, 120, CLIP_FRAMES),
            # Large enough that each window's picture comes in strips.
            "larger": scene(work / "larger.mp4", 640, 480, CLIP_FRAMES),
            "lines": write_video(work / "lines.y4m", [line_frame()] * 4),
            "corners": write_video(work / "corners.y4m", [corner_frame()] * 8)}


@pytest.fixture(scope="session")
def explorers(videos, explorers):
    """The session's servers (conftest's), by the name of one of these videos."""
    return lambda viewer, video: explorers(viewer, videos[video])


PICTURE_NAMES = {"pelmar": ["video1", "videoH", "video4"], "sudrik": ["video", "video1", "votes"]}


def export_pictures(viewer, video, folder, step, settings):
    options = [item for name, value in settings.items() for item in ("--set", f"{name}={value}")]
    export(viewer, video, folder, *options)
    return {name: np.asarray(Image.open(folder / f"{name}-{step:04d}.png").convert("RGB"))
            for name in PICTURE_NAMES[viewer]}


def hash_of(step, settings):
    return f"#step={step}" + "".join(f"&{name}={value}" for name, value in settings.items())


@pytest.mark.parametrize("viewer, step, settings", [
    ("sudrik", 5, {}), ("sudrik", 9, {"canny_high": 120, "angles": 60}),
    ("pelmar", 2, {}), ("pelmar", 3, {"min_distance": 20, "use_harris": "true"})])
def test_the_steps_pictures_equal_the_exports_pixel_for_pixel(viewer, step, settings, videos, explorers, page,
                                                              tmp_path):
    """At the defaults opened from the address, then at the settings changed
    in the panel: every picture equal to viewer-export's of that step."""
    open_explorer(page, explorers(viewer, "clip"), f"#step={step}")
    assert shown(page, step), "the step at the defaults never showed"
    expected = export_pictures(viewer, videos["clip"], tmp_path / "defaults", step, {})
    assert_same(page_pictures(page), expected, (viewer, step, "defaults"))
    if not settings:
        return
    for name, value in settings.items():
        set_in_panel(page, name, value)
    wanted = {name: value if value != "true" else True for name, value in settings.items()}
    assert shown(page, step, wanted), f"the step at {settings} never showed"
    expected = export_pictures(viewer, videos["clip"], tmp_path / "set", step, settings)
    assert_same(page_pictures(page), expected, (viewer, step, settings))


# A slider dragged as a hand's pointer drags it, 60 moves a second, from
# one place on its track to another: the steps shown on the way are
# previews, each marked so over its picture; once it is let go, the exact
# pictures, pixel for pixel the export's at the value it ended on, and no
# mark left.
DRAGS = {"sudrik": ("canny_high", 0.35, 0.75), "pelmar": ("quality_level", 0.2, 0.45)}
DRAG_MOVES = 40
MOST_MARKS = """
window.mostMarks = 0;
new MutationObserver(() => {
  window.mostMarks = Math.max(window.mostMarks, document.querySelectorAll('.frame.preview').length);
}).observe(document.getElementById('pictures'), { subtree: true, attributes: true, attributeFilter: ['class'] });
"""


@pytest.mark.parametrize("viewer", ["sudrik", "pelmar"])
def test_a_drag_shows_marked_previews_and_ends_on_the_exports_pictures(viewer, videos, explorers, page, tmp_path):
    name, start, end = DRAGS[viewer]
    open_explorer(page, explorers(viewer, "larger"), "#step=3")
    assert shown(page, 3)
    page.execute_script(MOST_MARKS)
    previews = page.execute_script("return window.explorePage.previewsPut")
    drag_slider(page, name, [start + (end - start) * i / DRAG_MOVES for i in range(DRAG_MOVES + 1)])
    settings = page.execute_script("return window.explorePage.settings")
    assert name in settings, "the drag changed nothing"
    assert shown(page, 3, settings), f"the drag's last value, {settings}, never showed exact"
    assert page.execute_script("return window.explorePage.previewsPut") > previews, "no preview while it moved"
    assert page.execute_script("return window.mostMarks") == len(PICTURE_NAMES[viewer]) - (viewer == "sudrik"), \
        "a preview without its mark (the vote picture is never one)"
    assert page.execute_script("return document.querySelectorAll('.frame.preview').length") == 0
    expected = export_pictures(viewer, videos["larger"], tmp_path / "dragged", 3, settings)
    assert_same(page_pictures(page), expected, (viewer, "dragged to", settings))


def assert_same(shown_pictures, expected, context):
    assert sorted(shown_pictures) == sorted(expected), context
    for name, pixels in expected.items():
        assert shown_pictures[name].shape == pixels.shape, (context, name)
        differing = int(np.count_nonzero(np.any(shown_pictures[name] != pixels, axis=2)))
        assert differing == 0, f"{context} {name}: {differing} pixels differ"


def set_in_panel(driver, name, value):
    """Types the value into the setting's box, or ticks its checkbox."""
    setting = driver.find_element(By.CSS_SELECTOR, f'.setting[data-setting="{name}"]')
    if value in ("true", "false"):
        box = setting.find_element(By.CSS_SELECTOR, "input[type=checkbox]")
        if box.is_selected() != (value == "true"):
            box.click()
        return
    box = setting.find_element(By.CSS_SELECTOR, "input[type=number]")
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(str(value), Keys.TAB)


def compact(value):
    """JSON as the page's JSON.stringify writes it."""
    return json.dumps(value, separators=(",", ":"))


def compare_state(driver, a, b):
    """page.compare once it holds A at a and B at b, else None."""
    text = wait_for(driver, """const c = window.explorePage.compare;
        return c && JSON.stringify(c.a) === arguments[0] && JSON.stringify(c.b) === arguments[1]
          ? JSON.stringify(c) : null;""", compact(a), compact(b))
    return json.loads(text) if text else None


def test_a_lower_canny_threshold_finds_the_weak_edges_line_only_in_b(explorers, page):
    open_explorer(page, explorers("sudrik", "lines"), "#step=1")
    assert shown(page, 1)
    page.find_element(By.ID, "pin").click()
    set_in_panel(page, "canny_high", LOWER_CANNY)
    state = compare_state(page, {}, {"canny_high": LOWER_CANNY})
    assert state, "A and B were never compared"
    assert state["onlyA"] == [], state
    assert state["onlyB"], "the weak edge's line was not found only in B"
    for key in state["onlyB"]:
        distance, angle = map(int, key.split(","))
        assert angle in (0, 1, 179) and abs(distance - LINE_SCENE["weak"]) <= 2, state
    assert state["both"] >= 1, "the strong edge's line should be in both"
    counts = page.find_element(By.ID, "compare-counts").text
    assert f"{len(state['onlyB'])} only in B" in counts, counts
    # Swapped: the same lines, the other side.
    page.find_element(By.ID, "swap").click()
    swapped = compare_state(page, {"canny_high": LOWER_CANNY}, {})
    assert swapped and swapped["onlyA"] == state["onlyB"] and swapped["onlyB"] == [], swapped


@pytest.mark.parametrize("window", ["video1", "video4"])
def test_a_larger_min_distance_drops_the_small_squares_corners_only_from_b(window, explorers, page):
    open_explorer(page, explorers("pelmar", "corners"), "#step=1")
    assert shown(page, 1)
    page.find_element(By.ID, "pin").click()
    page.find_element(By.CSS_SELECTOR, f'#compare-window option[value="{window}"]').click()
    set_in_panel(page, "min_distance", LARGER_MIN_DISTANCE)
    state = compare_state(page, {}, {"min_distance": LARGER_MIN_DISTANCE})
    assert state and state["window"] == window, state
    assert state["onlyB"] == [], state
    x, y, side = CORNER_SCENE["small"]
    assert state["onlyA"], "no corner was dropped"
    for key in state["onlyA"]:
        cx, cy = map(float, key.split(":")[1].split(","))
        assert x - 2 <= cx <= x + side + 2 and y - 2 <= cy <= y + side + 2, (key, state)
    # The marks drawn over A: some red pixels on its canvas, none over B's.
    marked = page.execute_script("""return ['A', 'B'].map((side) => {
        const c = document.querySelector(`canvas[data-marks="${side}"]`);
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0; for (let i = 3; i < d.length; i += 4) n += d[i] > 0; return n; });""")
    assert marked[0] > 0 and marked[1] == 0, marked


def test_the_address_reopens_the_same_view_and_a_changed_address_moves_it(explorers, page):
    explorer = explorers("sudrik", "clip")
    open_explorer(page, explorer, "#step=4&canny_high=150&l2_gradient=true")
    state = shown(page, 4, {"canny_high": 150, "l2_gradient": True})
    assert state, "the address's view never showed"
    assert page.execute_script("return location.hash") == "#step=4&canny_high=150&l2_gradient=true"
    values = page.execute_script("""return ['canny_high', 'l2_gradient'].map((n) => {
        const i = document.querySelector(`.setting[data-setting="${n}"] input:not([type=range])`);
        return i.type === 'checkbox' ? i.checked : Number(i.value); });""")
    assert values == [150, True]
    page.execute_script("location.hash = '#step=7&angles=90'")
    assert shown(page, 7, {"angles": 90}), "the changed address did not move the page"
    # A setting back at its default leaves the address.
    set_in_panel(page, "angles", 135)
    assert shown(page, 7, {})
    assert page.execute_script("return location.hash") == "#step=7"


def test_the_keys_the_slider_and_the_box_move_it(explorers, page):
    open_explorer(page, explorers("sudrik", "clip"), "#step=2")
    assert shown(page, 2)
    last = page.execute_script("return window.explorePage.info.steps")
    body = page.find_element(By.TAG_NAME, "body")
    for key, step in [(Keys.ARROW_RIGHT, 3), (Keys.ARROW_LEFT, 2), (Keys.ARROW_LEFT, 1), (Keys.ARROW_LEFT, 1),
                      (Keys.END, last), (Keys.ARROW_RIGHT, last), (Keys.HOME, 1)]:
        body.send_keys(key)
        assert shown(page, step), (key, step)
        assert page.execute_script("return location.hash") == f"#step={step}"
    box = page.find_element(By.ID, "step-box")
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys("6", Keys.ENTER)
    assert shown(page, 6)
    assert int(page.find_element(By.ID, "slider").get_attribute("value")) == 6


def plots_state(driver, settings):
    return wait_for(driver, """const p = window.explorePage.plots;
        return p && p.finished && JSON.stringify(p.settings) === arguments[0] ? JSON.stringify(p) : null;""",
                    compact(settings), timeout=60)


def test_the_plots_fill_restart_on_a_change_and_a_click_goes_to_that_step(explorers, page):
    open_explorer(page, explorers("sudrik", "clip"), "#step=1")
    assert shown(page, 1)
    done = json.loads(plots_state(page, {}) or "null")
    assert done and done["done"] == done["total"] == CLIP_FRAMES, done
    edges = page.execute_script("return window.explorePage.figures.edge_pixels")
    assert len(edges) == CLIP_FRAMES
    set_in_panel(page, "canny_high", 900)
    again = json.loads(plots_state(page, {"canny_high": 900}) or "null")
    assert again and again["done"] == CLIP_FRAMES, again
    # Fewer edge pixels at the higher threshold: the pass was worked again.
    fewer = page.execute_script("return window.explorePage.figures.edge_pixels")
    assert len(fewer) == CLIP_FRAMES and sum(fewer) < sum(edges), (edges, fewer)
    # A click at the plot's right end goes to the last step.
    canvas = page.find_element(By.CSS_SELECTOR, "canvas[data-plot]")
    x, top = page.execute_script("""const chart = Chart.getChart(arguments[0]);
        return [chart.scales.x.getPixelForValue(arguments[1]), chart.chartArea.top];""", canvas, CLIP_FRAMES)
    width, height = canvas.size["width"], canvas.size["height"]
    ActionChains(page).move_to_element_with_offset(canvas, x - width / 2, top + 10 - height / 2).click().perform()
    assert shown(page, CLIP_FRAMES, {"canny_high": 900}), "a click at the plot's end did not go to the last step"


def test_the_export_button_writes_the_current_settings_export_and_links_to_its_page(explorers, page):
    open_explorer(page, explorers("sudrik", "clip"), "#step=2&canny_high=150")
    assert shown(page, 2, {"canny_high": 150})
    page.find_element(By.ID, "export").click()
    exported = wait_for(page, "const e = window.explorePage.exported; return e ? JSON.stringify(e) : null;",
                        timeout=120)
    assert exported, "the export never ended"
    exported = json.loads(exported)
    assert exported["state"] == "done", exported
    folder = Path(exported["folder"])
    written = json.loads((folder / "settings.json").read_text())
    assert written["settings"]["canny_high"] == 150 and written["changed"] == ["canny_high"], written
    link = page.find_element(By.ID, "export-link")
    assert link.is_displayed() and link.get_attribute("href").endswith(exported["page"])
    # The link's page is served, with the settings of the export beside it.
    served = page.execute_script("""return Promise.all([arguments[0], arguments[0].replace(/index\\.html$/, 'run.js')]
        .map((url) => fetch(url).then(async (r) => [r.status, await r.text()])));""", link.get_attribute("href"))
    assert [status for status, _ in served] == [200, 200], served
    assert "<title>viewer-export</title>" in served[0][1] and "canny_high" in served[1][1]


def test_a_burst_of_setting_changes_shows_the_last_ones_result(explorers, page):
    open_explorer(page, explorers("sudrik", "clip"), "#step=3")
    assert shown(page, 3)
    slider = page.find_element(By.CSS_SELECTOR, '.setting[data-setting="angles"] input[type=range]')
    # A change every few milliseconds, as a drag gives them, the last one 120.
    page.execute_script("""const s = arguments[0];
        for (let v = 1; v <= 100; ++v) {
          s.value = v === 100 ? 120 : 40 + v;
          s.dispatchEvent(new Event('input'));
          await new Promise((done) => setTimeout(done, 3));
        }""", slider)
    state = shown(page, 3, {"angles": 120})
    assert state, "the last change's step never showed"
    # A page that asked at each change would have had its earlier requests
    # overtaken (409) by its later ones, work queued for states gone by.
    assert page.execute_script("return window.explorePage.overtaken") == 0
    result = page.execute_script("return window.explorePage.result.counts")
    assert result == state["counts"]
    assert page.execute_script("return window.explorePage.errors") == []


SOAK_SECONDS = 20


@pytest.mark.parametrize("viewer, seed", [("sudrik", 21), ("pelmar", 12)])
def test_random_use_for_a_while_leaves_the_last_states_pictures_and_no_error(viewer, seed, explorers, page):
    """Clicks, drags, keys, typed steps, edited addresses, A pinned and
    swapped, for a while: the page ends showing what the server gives for
    its last state, without an error (nor one in the console, checked by
    the page fixture)."""
    open_explorer(page, explorers(viewer, "clip"), "#step=2")
    actions, settled = soak(page, SOAK_SECONDS, seed)
    assert actions > 0 and settled, f"after {actions} actions the page never settled on its last state"
    assert settled["shown"] == settled["asked"], settled
    assert settled["errors"] == []


def cleared_tab(driver, explorer):
    """The explorer's page opened once, the tab's own storage emptied of
    the token, and the tab left for another address."""
    open_explorer(driver, explorer, "#step=1")
    driver.execute_script("sessionStorage.clear()")
    driver.get("about:blank")


def header_alone_moves_it(driver, explorer, step):
    """The page moves to step with no cookie: the token rides on the header
    alone. A request without it is refused."""
    assert driver.get_cookies() == []
    refused = driver.execute_script("return fetch('/api/info').then((r) => r.status)")
    assert refused == 403, "the server answered without the token: the test shows nothing"
    # That refusal is the console's only error (the page fixture checks the rest).
    logged = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    assert all("/api/info" in entry["message"] and "403" in entry["message"] for entry in logged), logged
    driver.execute_script(f"location.hash = '#step={step}'")
    return shown(driver, step)


def test_a_token_in_the_address_is_kept_for_the_tab_and_taken_out_of_the_address(explorers, page):
    explorer = explorers("sudrik", "clip")
    token = explorer.token
    cleared_tab(page, explorer)
    page.get(explorer.origin + f"/#token={token}&step=2")
    assert shown(page, 2), "the page never showed its step"
    assert page.execute_script("return [location.hash, sessionStorage.getItem('explore-token')]") == ["#step=2", token]
    assert header_alone_moves_it(page, explorer, 5), "the header alone did not carry the token"


# A stand-in for the server's POST /api/redeem, run before the page's own
# scripts: it records the code asked for and answers with the token.
REDEEM = """
window.redeemed = [];
const fetched = window.fetch.bind(window);
window.fetch = (url, options) => {
  if (String(url) !== '/api/redeem') return fetched(url, options);
  window.redeemed.push([options.method, JSON.parse(options.body)]);
  return Promise.resolve(new Response(JSON.stringify({ token: %s }), { status: 200 }));
};"""


def test_a_code_in_the_address_is_redeemed_for_the_token_and_taken_out_of_the_address(explorers, page):
    explorer = explorers("sudrik", "clip")
    token = explorer.token
    cleared_tab(page, explorer)
    stub = page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": REDEEM % json.dumps(token)})
    try:
        page.get(explorer.origin + "/#code=one-time-code&step=3")
        assert shown(page, 3), "the page never showed its step"
        assert page.execute_script("return [location.hash, sessionStorage.getItem('explore-token'), window.redeemed]") \
            == ["#step=3", token, [["POST", {"code": "one-time-code"}]]]
        assert header_alone_moves_it(page, explorer, 6), "the redeemed token did not carry the requests"
    finally:
        page.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": stub["identifier"]})
