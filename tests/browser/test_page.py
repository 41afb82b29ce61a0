"""index.html of export folders, opened from the file system: the pictures
of the step the address names (of one digit or several), the keys and the address moving it, the
plots holding every step's figures, the step's rows, the settings in the header, a run of no step,
and a run of 10,000 steps opening and stepping fast."""

import json
import time

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from conftest import read_csv

PICTURES = {"pelmar": ["video1", "videoH", "video4"], "sudrik": ["video", "video1", "votes"]}
PLOTS = {"pelmar": {"Corners of each frame": ["corners1", "corners2"], "Matched pairs": ["matches"]},
         "sudrik": {"Edge pixels": ["edge_pixels"], "Lines": ["lines"]}}
ROWS = {"pelmar": "matches.csv", "sudrik": "lines.csv"}
SETTINGS = {"pelmar": 13, "sudrik": 6}


def wait_for(driver, script, *arguments, timeout=10):
    """Waits until the script returns something true; returns it."""
    deadline = time.monotonic() + timeout
    while True:
        value = driver.execute_script(script, *arguments)
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


def shown(step=None):
    """A script that returns the step shown, the address and each picture's
    file once every picture of the step has loaded (and, given a step, once
    it is that step); else null."""
    return """
const images = [...document.querySelectorAll('img[data-picture]')];
const step = window.viewerPage && window.viewerPage.step;
const file = (p) => `${p}-${String(step).padStart(4, '0')}.png`;
const whole = images.length && images.every(
  (i) => i.complete && i.naturalWidth > 0 && i.src.endsWith('/' + file(i.dataset.picture)));
return whole && (%s === null || step === %s)
  ? [step, location.hash, images.map((i) => [i.dataset.picture, i.src.split('/').pop()])] : null;
""" % (("null", "null") if step is None else (step, step))


def open_page(driver, folder, hash=""):
    driver.get((folder / "index.html").as_uri() + hash)
    return wait_for(driver, shown())


def press(driver, key):
    driver.find_element(By.TAG_NAME, "body").send_keys(key)


@pytest.mark.parametrize("folder, viewer, step", [("pelmar", "pelmar", 3), ("sudrik", "sudrik", 3),
                                                  ("sudrik", "sudrik", 12), ("long", "pelmar", 123),
                                                  ("long", "pelmar", 1234)])
def test_it_opens_at_the_step_the_address_names_with_that_steps_pictures(folder, viewer, step, folders, page):
    shown = open_page(page, folders[folder], f"#step={step}")
    assert shown, f"the pictures of step {step} never showed"
    shown_step, address, pictures = shown
    assert (shown_step, address) == (step, f"#step={step}"), (folder, step)
    assert pictures == [[p, f"{p}-{step:04d}.png"] for p in PICTURES[viewer]], (folder, step)


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_the_keys_and_the_address_move_it_and_back_leaves_the_page(viewer, folders, page):
    last = len(read_csv(folders[viewer] / "steps.csv"))
    assert open_page(page, folders[viewer], "#step=2")
    entries = page.execute_script("return history.length")
    for key, expected in [(Keys.ARROW_RIGHT, 3), (Keys.ARROW_RIGHT, 4), (Keys.ARROW_LEFT, 3), (Keys.END, last),
                          (Keys.ARROW_RIGHT, last), (Keys.HOME, 1), (Keys.ARROW_LEFT, 1)]:
        press(page, key)
        now = wait_for(page, shown(expected))
        assert now and now[1] == f"#step={expected}", (key, expected, now)
    page.execute_script("location.hash = '#step=5'")
    assert wait_for(page, shown(5))
    assert page.execute_script("return history.length") == entries + 1, "moving pushed history entries"
    page.execute_script("history.back()")
    assert wait_for(page, "return document.readyState === 'complete' && !document.querySelector('#slider')"
                          " || location.hash !== '#step=5'")


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_each_plot_has_one_point_a_step_with_the_figures_of_steps_csv(viewer, folders, page):
    steps = read_csv(folders[viewer] / "steps.csv")
    assert open_page(page, folders[viewer])
    plots = page.execute_script("""
        return [...document.querySelectorAll('canvas[data-plot]')].map((c) => {
          const chart = Chart.getChart(c);
          return [c.dataset.plot, chart.data.datasets.map((d) => [d.label, d.data.map((p) => [p.x, p.y])])];
        });""")
    assert [title for title, _ in plots] == list(PLOTS[viewer])
    for title, datasets in plots:
        assert [label for label, _ in datasets] == PLOTS[viewer][title]
        for label, points in datasets:
            assert points == [[int(s["step"]), int(s[label])] for s in steps], (title, label)


def test_clicking_a_plot_goes_to_that_step_and_hovering_shows_its_values(folders, page):
    assert open_page(page, folders["sudrik"])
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
    assert wait_for(page, shown(7))


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_below_the_pictures_are_the_steps_own_rows(viewer, folders, page):
    rows = read_csv(folders[viewer] / ROWS[viewer])
    for step in (1, 4):
        assert open_page(page, folders[viewer], f"#step={step}")
        expected = [list(r.values()) for r in rows if int(r["step"]) == step][:300]
        shown = wait_for(page, """
            const body = document.querySelector('#rows-table tbody');
            const rows = [...body.rows].map((r) => [...r.cells].map((c) => c.textContent));
            return rows.length ? rows : null;""") or []
        assert [[float(v) for v in r] for r in shown] == [[float(v) for v in r] for r in expected], (viewer, step)


def test_playing_steps_on_at_the_rate_chosen_and_pauses(folders, page):
    # The long run, whose end a slow machine cannot reach while the test
    # looks: at its end play stops by itself, and the click would start it.
    assert open_page(page, folders["long"], "#step=1")
    page.execute_script("document.querySelector('#rate').value = '25'")
    page.find_element(By.ID, "play").click()
    assert wait_for(page, "return window.viewerPage.step >= 6")
    page.find_element(By.ID, "play").click()
    paused = page.execute_script("return window.viewerPage.step")
    time.sleep(0.3)
    assert page.execute_script("return window.viewerPage.step") == paused


def test_one_to_one_shows_every_pixel_and_fitted_the_whole_picture(folders, page):
    assert open_page(page, folders["pelmar"])
    sizes = """const i = document.querySelector('img[data-picture="video4"]');
               return [i.clientWidth, i.naturalWidth];"""
    fitted = page.execute_script(sizes)
    page.find_element(By.ID, "actual").click()
    actual = page.execute_script(sizes)
    assert actual[0] == actual[1] == fitted[1] and fitted[0] != fitted[1]


def test_an_export_of_no_step_has_a_page_that_says_so(folders, page):
    page.get((folders["empty"] / "index.html").as_uri())
    message = wait_for(page, "const e = document.querySelector('#empty'); return !e.hidden && e.textContent")
    assert "holds no step" in message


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
def test_the_header_shows_the_changed_settings_and_every_one_on_demand(folder, viewer, changed, folders, page):
    assert open_page(page, folders[folder])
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
