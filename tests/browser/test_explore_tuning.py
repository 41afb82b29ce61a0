"""viewer-explore's page tuned by hand in Chromium: every setting's slider
dragged to values a person tunes it to, landing within a unit of each, the
viewer's own value reachable, the keys a unit a press; values out of range
from the address and the boxes refused in viewer-export's own words, the
view kept; the server stopped, said with how to start it again, the step
box and the pictures kept in agreement; bookmarks kept under --out, listed
as links, and there again after a restart."""

import json
import subprocess

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import VIEWER_EXPORT, scene
from explorer import Explorer, open_explorer, shown, wait_for

CLIP_FRAMES = 13
# For each viewer, the values of each setting a drag is asked to reach:
# around the viewer's own (which comes last, back where it started), in
# the spans a step of the clip gives (its most votes are 127).
DRAGGED = {
    "sudrik": {"canny_low": [35, 3, 90, 10], "canny_high": [117, 333, 200], "vote_threshold": [117, 40, 100],
               "angles": [90, 179, 135], "distances": [120, 500, 800]},
    "pelmar": {"quality_level": [0.005, 0.02, 0.35, 0.1], "min_distance": [4, 25, 10], "block_size": [7, 3],
               "detector_k": [0.04, 0.4], "max_corners": [120, 3000, 500], "harris_block_size": [5, 3],
               "harris_k": [0.04, 0.05], "harris_threshold": [0.00005, -0.00002, 0.003, 0.0001],
               "patch_size": [5, 3], "match_tolerance": [10, 2]},
}


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return scene(tmp_path_factory.mktemp("tuning") / "clip.mp4", 160, 120, CLIP_FRAMES)


@pytest.fixture(scope="module")
def explorers(clip, explorers):
    """The session's servers (conftest's), on the clip."""
    return lambda viewer: explorers(viewer, clip)


# A setting's slider, the CSS pixels from its middle to where a value
# lies on it (the panel's own scale, as a person aims at a value by eye),
# and the setting's unit.
AIM = """
const [name, value] = arguments, slider = document.querySelector(`.setting[data-setting="${name}"] input[type=range]`);
const box = slider.getBoundingClientRect(), thumb = parseFloat(getComputedStyle(slider).getPropertyValue('--thumb'));
const row = window.explorePage.info.settings.find((r) => r.name === name);
const place = window.explorePage.sliders[name].fraction(value);
return [slider, thumb / 2 + place * (box.width - thumb) - box.width / 2, row.slider.unit];"""


def value_of(driver, name):
    return float(driver.find_element(By.CSS_SELECTOR, f'.setting[data-setting="{name}"] input[type=number]')
                 .get_attribute("value"))


def drag_to(driver, name, value):
    """Presses the slider where the value lies and, where that is off by
    more than a unit, drags it again with Shift held the rest of the way, a
    unit a pixel; the value the box then shows."""
    slider, offset, unit = driver.execute_script(AIM, name, value)
    ActionChains(driver).move_to_element_with_offset(slider, round(offset), 0).click().perform()
    units = round((value - value_of(driver, name)) / unit)
    if units:
        ActionChains(driver).key_down(Keys.SHIFT).move_to_element(slider).click_and_hold() \
            .move_by_offset(units, 0).release().key_up(Keys.SHIFT).perform()
    return value_of(driver, name)


@pytest.mark.parametrize("viewer", ["sudrik", "pelmar"])
def test_every_slider_is_dragged_to_each_value_within_a_unit_and_keys_move_it_a_unit(viewer, explorers, page):
    open_explorer(page, explorers(viewer), "#step=2")
    assert shown(page, 2)
    rows = {row["name"]: row for row in page.execute_script("return window.explorePage.info.settings")}
    assert sorted(DRAGGED[viewer]) == sorted(n for n, r in rows.items() if r["kind"] in ("whole", "real")), \
        "a setting with a range and no slider, or a slider of none"
    for name, values in DRAGGED[viewer].items():
        unit = rows[name]["slider"]["unit"]
        for value in values:
            got = drag_to(page, name, value)
            assert abs(got - value) <= unit * (1 + 1e-9), f"{name}: dragged to {value}, got {got}"
        # The viewer's own value, marked, is taken exactly by a drag to its mark.
        slider, offset, _ = page.execute_script(AIM, name, rows[name]["default"])
        ActionChains(page).move_to_element_with_offset(slider, round(offset) + 2, 0).click().perform()
        assert value_of(page, name) == rows[name]["default"], name
        slider.send_keys(Keys.ARROW_RIGHT)
        assert value_of(page, name) == pytest.approx(rows[name]["default"] + unit), name
        slider.send_keys(Keys.ARROW_LEFT)
        assert value_of(page, name) == rows[name]["default"], name
    assert shown(page, 2, {}), "the last change's step never showed"
    assert page.execute_script("return window.explorePage.errors") == []


def export_refusal(viewer, clip, tmp_path, *sets):
    """viewer-export's own line for the settings, without its name."""
    run = subprocess.run([VIEWER_EXPORT, viewer, str(clip), str(tmp_path / "refused"),
                          *[item for s in sets for item in ("--set", s)]], capture_output=True, text=True)
    assert run.returncode == 2, run
    return run.stderr.strip().removeprefix("viewer-export: ")


# The words beside a setting's field.
REFUSAL = "return document.querySelector(`.setting[data-setting='${arguments[0]}'] .refusal`).textContent"
REFUSED = REFUSAL + " === arguments[1]"


# A view, an address edited from it with a value out of range, and the
# settings viewer-export refuses in the same words.
GOOD = {"sudrik": ("canny_high", 150), "pelmar": ("quality_level", 0.05)}


@pytest.mark.parametrize("viewer, address, refused, sets", [
    ("sudrik", "#step=99999&vote_threshold=-5", "vote_threshold", ["vote_threshold=-5"]),
    ("sudrik", "#step=3&angles=12.5", "angles", ["angles=12.5"]),
    ("pelmar", "#step=2&patch_size=1&match_tolerance=300", "match_tolerance", ["patch_size=1", "match_tolerance=300"]),
])
def test_an_address_out_of_range_is_refused_in_the_exports_words_and_the_view_kept(viewer, address, refused, sets,
                                                                                 clip, explorers, page, tmp_path):
    explorer = explorers(viewer)
    steps = {"sudrik": CLIP_FRAMES, "pelmar": 3}[viewer]
    name, value = GOOD[viewer]
    open_explorer(page, explorer, f"#step=2&{name}={value}")
    good = shown(page, 2, {name: value})
    assert good
    page.execute_script("location.hash = arguments[0]", address)
    words = export_refusal(viewer, clip, tmp_path, *sets)
    assert wait_for(page, REFUSED, refused, words), (words, page.execute_script(REFUSAL, refused))
    step_words = page.find_element(By.ID, "step-refusal").text
    assert step_words == (f"step 99999 is past the end: clip.mp4 has {steps} steps" if "99999" in address else "")
    again = shown(page, 2, {name: value})
    assert again and again["key"] == good["key"], "the view did not keep its last good state"
    assert page.execute_script("return location.hash") == f"#step=2&{name}={value}"
    # Opened at such an address: the first step at the defaults, and the same words.
    page.get("about:blank")
    open_explorer(page, explorer, address)
    assert shown(page, 1, {}) and page.execute_script(REFUSAL, refused) == words


def test_a_box_out_of_range_is_refused_in_the_exports_words_and_the_view_kept(clip, explorers, page, tmp_path):
    open_explorer(page, explorers("sudrik"), "#step=4")
    good = shown(page, 4)
    box = page.find_element(By.CSS_SELECTOR, '.setting[data-setting="canny_low"] input[type=number]')
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys("-7", Keys.TAB)
    assert page.execute_script(REFUSAL, "canny_low") == export_refusal("sudrik", clip, tmp_path, "canny_low=-7")
    assert box.get_attribute("value") == "10" and shown(page, 4, {})["key"] == good["key"]
    step_box = page.find_element(By.ID, "step-box")
    step_box.send_keys(Keys.CONTROL, "a")
    step_box.send_keys("40", Keys.ENTER)
    assert page.find_element(By.ID, "step-refusal").text == f"step 40 is past the end: clip.mp4 has {CLIP_FRAMES} steps"
    assert step_box.get_attribute("value") == "4" and shown(page, 4)
    # A value taken clears its field's refusal.
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys("20", Keys.TAB)
    assert shown(page, 4, {"canny_low": 20}) and page.execute_script(REFUSAL, "canny_low") == ""


# What the page shows of the step against what it says: the step box, the
# timeline, the header's words, the address, and the step whose pictures
# are in.
AGREEMENT = """
const page = window.explorePage;
return [Number(document.getElementById('step-box').value), Number(document.getElementById('slider').value),
        document.getElementById('where').textContent.split(':')[0], location.hash, page.shown.step,
        document.getElementById('status').textContent];"""


def test_a_stopped_server_is_said_with_how_to_start_it_and_the_step_box_keeps_to_the_pictures(clip, page, tmp_path):
    explorer = Explorer("sudrik", clip, tmp_path)
    open_explorer(page, explorer, "#step=2")
    assert shown(page, 2)
    command = page.execute_script("return window.explorePage.info.command")
    explorer.stop()
    page.find_element(By.TAG_NAME, "body").send_keys(Keys.ARROW_RIGHT)
    assert wait_for(page, "return document.getElementById('status').textContent.includes('has stopped')")
    box, slider, where, address, pictures, status = page.execute_script(AGREEMENT)
    assert (box, slider, where, address, pictures) == (2, 2, f"step 2 of {CLIP_FRAMES}", "#step=2", 2)
    assert command in status and "viewer-explore sudrik" in command and str(clip) in command, status
    # A setting changed meanwhile goes back too.
    settings_box = page.find_element(By.CSS_SELECTOR, '.setting[data-setting="angles"] input[type=number]')
    settings_box.send_keys(Keys.CONTROL, "a")
    settings_box.send_keys("90", Keys.TAB)
    assert wait_for(page, "return location.hash === '#step=2' && "
                          "document.querySelector('.setting[data-setting=angles] input[type=number]').value === '135'")
    # The page's own errors are the requests the stopped server did not answer.
    page.get("about:blank")
    logged = [entry["message"] for entry in page.get_log("browser") if entry["level"] == "SEVERE"]
    assert all("ERR_CONNECTION_REFUSED" in message for message in logged), logged


def test_bookmarks_are_kept_under_out_listed_as_links_and_there_after_a_restart(clip, page, tmp_path):
    explorer = Explorer("sudrik", clip, tmp_path)
    try:
        open_explorer(page, explorer, "#step=3&canny_high=150")
        assert shown(page, 3, {"canny_high": 150})
        page.find_element(By.ID, "pin").click()
        box = page.find_element(By.CSS_SELECTOR, '.setting[data-setting="vote_threshold"] input[type=number]')
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys("60", Keys.TAB)
        assert shown(page, 3, {"canny_high": 150, "vote_threshold": 60}, pinned={"canny_high": 150})
        page.find_element(By.ID, "bookmark-note").send_keys("the weak edge found")
        page.find_element(By.ID, "bookmark").click()
        assert wait_for(page, "return document.querySelectorAll('#bookmarks-list a').length === 1")
    finally:
        page.get("about:blank")  # no request of the page's meets the stopped server
        explorer.stop()
    kept = json.loads((tmp_path / "bookmarks.json").read_text())
    assert [{k: b[k] for k in ("step", "settings", "pinned", "note")} for b in kept] == \
        [{"step": 3, "settings": {"canny_high": 150, "vote_threshold": 60}, "pinned": {"canny_high": 150},
          "note": "the weak edge found"}]
    again = Explorer("sudrik", clip, tmp_path)
    try:
        page.get("about:blank")
        open_explorer(page, again, "#step=1")
        assert wait_for(page, "return document.querySelectorAll('#bookmarks-list a').length === 1")
        link = page.find_element(By.CSS_SELECTOR, "#bookmarks-list a")
        assert "the weak edge found" in page.find_element(By.CSS_SELECTOR, "#bookmarks-list li").text
        link.click()
        assert shown(page, 3, {"canny_high": 150, "vote_threshold": 60}, pinned={"canny_high": 150}), \
            "the bookmark's link did not reopen its view"
    finally:
        page.get("about:blank")
        again.stop()
