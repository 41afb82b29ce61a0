"""The explorer's page and the steps' measures, in Chromium: the step's
counts and measures shown against the package's at the same settings (an
empty one a dash), A's and B's side by side with their difference, the
strip coloured by a measure (only the steps counted, while the plots' pass
counts) and a click on it, and the worst steps of each measure against the
package's values, each a button that goes to its step."""

import math

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from conftest import WORST_STEPS, choose_worst, scene, worst_steps
from explorer import open_explorer, shown, wait_for
from test_page import assert_strip_follows, choose_strip_figure

# More pairs than the worst steps list (49 frames: 12 pairs, 49 frames).
CLIP = (160, 120, 49)
# What B changes from A, for each viewer: more edges, fewer corners.
CHANGED = {"sudrik": {"canny_high": 100}, "pelmar": {"quality_level": 0.05}}
# The steps the plots' pass is held at, in the counting case.
HELD = 5
PASS_SECONDS = 60


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return scene(tmp_path_factory.mktemp("measured") / "clip.mp4", *CLIP)


def package_figures(viewer, video, settings):
    """Each step's counts and measures from the package, by name, as the
    page names them (an empty measure None)."""
    import corner_line_viewers as clv
    figures = []
    for step in getattr(clv, f"{viewer}_steps")(str(video), **settings):
        if viewer == "sudrik":
            counts = {"edge_pixels": step.edge_pixels, "lines": len(step.lines)}
        else:
            counts = {"corners1": len(step.corners1), "corners2": len(step.corners2), "matches": len(step.matches)}
        counts.update({name: None if math.isnan(value) else value for name, value in step.measures.items()})
        figures.append(counts)
    return figures


def betters(viewer):
    import corner_line_viewers as clv
    return {m["name"]: m["better"] for m in clv._native.viewers()[viewer]["measures"]}


# The step's figures as the page shows them: side -> [[name, text, value, class]].
FIGURES = """
return [...document.querySelectorAll('#step-figures tbody tr')].map((tr) => [tr.dataset.side,
  [...tr.querySelectorAll('td')].map((td) => [td.dataset.figure, td.textContent, td.dataset.value, td.className])]);"""


def shown_figures(driver):
    return {side: [[name, text, None if value == "" else float(value), kind] for name, text, value, kind in cells]
            for side, cells in driver.execute_script(FIGURES)}


def assert_written(text, value, case):
    """A value as the page writes it: a dash where empty, a count whole with
    its thousands marked, a fraction to three significant digits."""
    if value is None:
        assert text == "\u2014", case
    elif float(value).is_integer():
        assert text.replace("\u2212", "-").lstrip("+") == f"{int(value):,}", (case, text, value)
    else:
        assert float(text.replace("\u2212", "-")) == pytest.approx(value, rel=5e-3, abs=5e-4), (case, text, value)


@pytest.mark.parametrize("viewer, steps, settings", [("sudrik", (1, 9), {}), ("pelmar", (2, 12), CHANGED["pelmar"])])
def test_the_steps_counts_and_measures_are_the_packages_an_empty_one_a_dash(viewer, steps, settings, clip, explorers,
                                                                            page):
    expected = package_figures(viewer, clip, settings)
    changed = "".join(f"&{name}={value}" for name, value in settings.items())
    open_explorer(page, explorers(viewer, clip), f"#step={steps[0]}{changed}")
    for step in steps:
        page.execute_script(f"location.hash = '#step={step}{changed}'")
        assert shown(page, step, settings), step
        figures = shown_figures(page)
        assert list(figures) == ["step"], figures
        assert [name for name, *_ in figures["step"]] == list(expected[step - 1]), step
        for name, text, value, _ in figures["step"]:
            assert value == expected[step - 1][name], (step, name)
            assert_written(text, value, (step, name))
    if viewer == "sudrik":  # the first frame has no lines before it to keep
        assert expected[0]["stable"] is None


@pytest.mark.parametrize("viewer", ["sudrik", "pelmar"])
def test_a_and_b_are_shown_side_by_side_with_b_less_a_marked_better_or_worse(viewer, clip, explorers, page):
    step, settings = 3, CHANGED[viewer]
    a, b = package_figures(viewer, clip, {})[step - 1], package_figures(viewer, clip, settings)[step - 1]
    changed = "".join(f"&{name}={value}" for name, value in settings.items())
    open_explorer(page, explorers(viewer, clip), f"#step={step}{changed}&A=")
    assert shown(page, step, settings, pinned={}), "A and B never showed"
    figures = wait_for(page, "return document.querySelector('#step-figures tr[data-side=difference]') !== null") \
        and shown_figures(page)
    assert figures and list(figures) == ["A", "B", "difference"], figures
    better = betters(viewer)
    differing = 0
    for (name, _, in_a, _), (_, _, in_b, _), (_, text, by, kind) in zip(figures["A"], figures["B"],
                                                                         figures["difference"]):
        assert (in_a, in_b) == (a[name], b[name]), name
        if a[name] is None or b[name] is None:
            assert by is None and text == "\u2014", name
            continue
        assert by == pytest.approx(b[name] - a[name], abs=1e-12), name
        assert_written(text, by, name)
        assert text.startswith("+") == (by > 0) and text.startswith("\u2212") == (by < 0), (name, text)
        wanted = "" if name not in better or by == 0 else \
            "better" if (by > 0) == (better[name] == "higher") else "worse"
        assert kind == wanted, (name, by, kind)
        differing += name in better and by != 0
    assert differing, "no measure differs between A and B: the case shows nothing"


# The page's requests for the plots' pass answered as if the pass had
# counted only its first HELD steps, while window.plotsHeld is true.
HOLD_PLOTS = """
window.plotsHeld = true;
const fetched = window.fetch.bind(window);
window.fetch = async (url, options) => {
  const response = await fetched(url, options);
  if (!String(url).startsWith('/api/plots') || !window.plotsHeld || response.status !== 200) return response;
  const body = await response.json();
  const held = Math.min(%d, body.done);
  for (const name of Object.keys(body.figures)) body.figures[name] = body.figures[name].slice(0, held);
  Object.assign(body, { done: held, finished: false });
  return new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
};""" % HELD


@pytest.mark.parametrize("viewer, measure", [("sudrik", "edge_density"), ("pelmar", "coverage")])
def test_the_strip_colours_only_the_steps_counted_and_follows_the_measure_chosen(viewer, measure, clip, explorers,
                                                                                 page):
    values = [figures[measure] for figures in package_figures(viewer, clip, {})]
    hold = page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOLD_PLOTS})
    try:
        open_explorer(page, explorers(viewer, clip), "#step=1")
        assert wait_for(page, "return window.explorePage.plots.done === arguments[0]", HELD, timeout=PASS_SECONDS)
        choose_strip_figure(page, measure)
        counting = f"counting: {HELD} of {len(values)} steps so far"
        assert counting in page.find_element(By.ID, "strip-range").text
        assert_strip_follows(page, values[:HELD], f"{viewer} {measure} counting", steps=len(values))
        choose_worst(page, measure)
        assert page.execute_script("return window.viewerPage.worst.steps") == \
            worst_steps(values[:HELD], betters(viewer)[measure])
        assert counting in page.find_element(By.ID, "worst-order").text
        page.execute_script("window.plotsHeld = false")
        assert wait_for(page, "return window.explorePage.plots.finished", timeout=PASS_SECONDS)
    finally:
        page.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": hold["identifier"]})
    assert "counting" not in page.find_element(By.ID, "strip-range").text
    centres, pitch = assert_strip_follows(page, values, f"{viewer} {measure}")
    # A click on the strip goes to the step under it.
    slider = page.find_element(By.ID, "slider")
    last = len(values)
    ActionChains(page).move_to_element_with_offset(slider, centres[last - 2] - slider.size["width"] / 2, 0) \
        .click().perform()
    assert shown(page, last - 1), "a click on the strip went elsewhere"


@pytest.mark.parametrize("viewer", ["sudrik", "pelmar"])
def test_the_worst_steps_of_each_measure_are_the_packages_and_a_click_goes_to_one(viewer, clip, explorers, page):
    expected = package_figures(viewer, clip, {})
    assert len(expected) > WORST_STEPS
    open_explorer(page, explorers(viewer, clip), "#step=1")
    assert wait_for(page, "return window.explorePage.plots.finished", timeout=PASS_SECONDS)
    for name, better in betters(viewer).items():
        values = [figures[name] for figures in expected]
        choose_worst(page, name)
        worst = worst_steps(values, better)
        listed = page.execute_script("""return [...document.querySelectorAll('#worst-list button:not([disabled])')]
            .map((b) => [Number(b.dataset.step), b.textContent]);""")
        assert [step for step, _ in listed] == worst, name
        for step, text in listed:
            assert text.startswith(f"step {step} (frame"), text
            assert_written(text.split(": ")[-1], values[step - 1], (name, step))
        assert page.find_element(By.ID, "worst-order").text.startswith(
            "highest first" if better == "lower" else "lowest first"), name
    target = listed[-1][0] if listed[-1][0] != 1 else listed[0][0]
    page.find_element(By.CSS_SELECTOR, f'#worst-list button[data-step="{target}"]').click()
    assert shown(page, target), f"a click on step {target} of the worst went elsewhere"
