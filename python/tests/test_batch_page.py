"""The batch's page written over export folders made here, whose tables say
what the page should draw: the value axes a log one where counts span more
than a decade (the threshold that finds nothing beside one that finds
thousands), fractions up to a round top above their most, a combination
with no value of a measure or that failed with no point and ranked last, an
export of tables only with no picture; and the quartiles and worst steps
against numpy's and the directions'."""

import math
from pathlib import Path
from urllib.parse import unquote

import numpy as np
import pytest

from batch_page import Page, measured, value_axis
from corner_line_viewers.batch import measures, page, scales

MEASURES = ["stable", "distinct", "edge_support", "edge_density"]  # the line viewer's, in measures.csv's order


@pytest.mark.parametrize("kind, values, log, top", [
    ("count", [], False, 1), ("count", [0], False, 1), ("count", [0, 0.4], False, 1), ("count", [0, 3], False, 3),
    ("count", [0, 9], False, 9), ("count", [0, 10], True, 10), ("count", [0, 1461], True, 10000),
    ("count", [5, 200], True, 1000), ("count", [50, 400], False, 400), ("count", [1000], False, 1000),
    ("count", [0.5, 12.5], False, 13), ("count", [2, 100], True, 100),
    ("fraction", [], False, 1), ("fraction", [0, 0], False, 1), ("fraction", [0.3, 0.99], False, 1),
    ("fraction", [0.5], False, 0.5), ("fraction", [0.11, 0.2], False, 0.2), ("fraction", [0.034, 0.024], False, 0.05),
    ("fraction", [0.1], False, 0.1), ("fraction", [0.0011], False, 0.002), ("fraction", [0.00001], False, 0.001),
])
def test_an_axis_starts_at_0_and_counts_take_a_log_one_where_they_span_more_than_a_decade(kind, values, log, top):
    scale = scales.count_scale(values) if kind == "count" else scales.fraction_scale(values)
    assert (scale.log, scale.top) == (log, top), values
    assert scale.position(0) == 0 and scale.position(top) == pytest.approx(1)
    assert scale.ticks() == ([0] + [10 ** k for k in range(round(math.log10(top)) + 1)] if log else
                             sorted({0, top / 2 if kind == "fraction" else top // 2, top})), values
    if log:
        assert scale.position(9) == pytest.approx(1 / math.log10(1 + top))


@pytest.mark.parametrize("values", [[0.25], [3, 1], [1, 2, 3, 4], [0.1, 0.9, 0.5, 0.7, 0.3], [7, 7, 7, 1, 9, 2]])
def test_the_median_and_quartiles_are_numpys_and_the_worst_step_the_first_furthest_from_better(values):
    steps = [(k, float(v)) for k, v in enumerate(values, start=1)] + [(len(values) + 1, math.nan)]
    for better, worst in (("higher", min(values)), ("lower", max(values))):
        found = measures.summarised(steps, better)
        assert (found.lower, found.median, found.upper) == tuple(np.percentile(values, [25, 50, 75])), values
        assert (found.worst, found.worst_step) == (worst, values.index(worst) + 1), (values, better)
    assert measures.summarised([(1, math.nan)], "higher") is None


def export_folder(folder, lines, rows, pictures=True):
    """An export of the line viewer as the page reads it: steps.csv with
    lines found a step, measures.csv with rows (a measure's value a step,
    None where empty), its page, and the picture of each step."""
    folder.mkdir(parents=True)
    (folder / "index.html").write_text("<!DOCTYPE html>\n")
    (folder / "steps.csv").write_text("step,frame,edge_pixels,lines\n" +
                                      "".join(f"{k},{k},100,{n}\n" for k, n in enumerate(lines, start=1)))
    text = "".join(f"{k}," + ",".join("" if v is None else repr(v) for v in row) + "\n"
                   for k, row in enumerate(rows, start=1))
    (folder / "measures.csv").write_text("step," + ",".join(MEASURES) + "\n" + text)
    if pictures:
        for k in range(1, len(lines) + 1):
            (folder / f"video-{k:04d}.png").write_bytes(b"")
    return folder


# A sweep of vote_threshold over one video, each combination's lines a step
# and measures a step; one that failed has none.
THRESHOLDS = {
    "50": ([1461, 1400, 1500], [[None, 1461, 0.5, 0.2], [0.5, 1400, 0.6, 0.21], [0.7, 1500, 0.4, 0.19]]),
    "200": ([0, 2, 0], [[None, 0, None, 0.2], [None, 2, 0.9, 0.25], [None, 0, None, 0.2]]),
    "100": ([60, 70, 80], [[None, 60, 0.8, 0.1], [0.9, 70, 0.8, 0.1], [0.9, 80, 0.8, 0.1]]),
    "400": None,
}


@pytest.fixture
def sweep_page(tmp_path):
    out = tmp_path / "out"
    rows = []
    for value, made in THRESHOLDS.items():
        folder = out / "clip" / f"vote_threshold-{value}"
        row = {"video": "/videos/clip.mp4", "folder": str(folder), "status": "ok", "error": "", "steps": 3,
               "frames_read": 3, "seconds": 0.1, "edge_pixels": 300, "lines": 0, "vote_threshold": value}
        if made is None:
            row.update(folder="", status="failed", error="export: cannot write")
        else:
            export_folder(folder, *made, pictures=value != "100")
        rows.append(row)
    text = page.page(str(out), "sudrik", [("/videos/clip.mp4", rows)], ["vote_threshold"], [], ["edge_pixels", "lines"])
    return out, Page(text)


def test_counts_that_span_decades_are_drawn_on_a_log_axis_and_fractions_up_to_their_most(sweep_page):
    out, shown = sweep_page
    (section,) = shown.sections
    plots = {p.get("data-measure", p["class"]): p for p in section["plots"]}
    assert {name: (p["data-scale"], value_axis(p, name)[1]) for name, p in plots.items()} == {
        "steps": ("log", 10000), "stable": ("linear", 1), "distinct": ("log", 10000),
        "edge_support": ("linear", 1), "edge_density": ("linear", 0.5)}
    y, _ = value_axis(plots["steps"], "steps")
    flat = [line for line in plots["steps"]["lines"] if line["data-values"] == "0 2 0"]
    assert [at for _, at in (map(float, p.split(",")) for p in flat[0]["points"].split())] == \
        pytest.approx([y(0), y(2), y(0)], abs=0.06)
    assert y(2) < y(0) - 0.1 * (y(0) - y(10000)), "a count of 2 beside 1,461 is drawn off the floor"


def test_a_combination_with_no_value_or_that_failed_has_no_point_and_ranks_last(sweep_page):
    """Across, the thresholds in order of size; stable has no value where
    the threshold of 200 finds no line it keeps."""
    out, shown = sweep_page
    (section,) = shown.sections
    plots = {p["data-measure"]: p for p in section["plots"] if p["class"] == "measure"}
    assert [t["text"] for t in plots["stable"]["texts"] if t.get("class") == "place"] == ["50", "100", "200", "400"]
    assert [p["data-combination"] for p in plots["stable"]["points"]] == ["vote_threshold-50", "vote_threshold-100"]
    assert len(plots["distinct"]["points"]) == 3
    tables = {t["data-measure"]: t for t in section["tables"] if t.get("class") == "ranked"}
    ranked = {name: [row["data-combination"] for row in table["rows"][1:]] for name, table in tables.items()}
    assert ranked == {"stable": ["vote_threshold-100", "vote_threshold-50", "vote_threshold-200", ""],
                      "distinct": ["vote_threshold-50", "vote_threshold-100", "vote_threshold-200", ""],
                      "edge_support": ["vote_threshold-200", "vote_threshold-100", "vote_threshold-50", ""],
                      "edge_density": ["vote_threshold-100", "vote_threshold-50", "vote_threshold-200", ""]}
    last = [[cell["text"] for cell in table["rows"][-1]["cells"]] for table in tables.values()]
    assert all(cells[-1] == "failed: export: cannot write" for cells in last), last
    stable = {row["data-combination"]: row for row in tables["stable"]["rows"][1:]}
    assert stable["vote_threshold-200"]["cells"][-1]["text"] == "no step has a value"
    # The threshold of 100 was exported as tables only: no picture, its worst step still linked.
    assert stable["vote_threshold-100"]["images"] == [] and \
        stable["vote_threshold-100"]["cells"][-1]["text"] == "no picture (tables only)"
    want = measured(out / "clip" / "vote_threshold-50", "stable", "sudrik")
    assert [out / unquote(image["src"]) for image in stable["vote_threshold-50"]["images"]] == \
        [out / "clip" / "vote_threshold-50" / f"video-{want['step']:04d}.png"]
    assert [Path(unquote(p["href"])) for p in plots["stable"]["points"]] == \
        [Path("clip/vote_threshold-50/index.html#step=2"), Path("clip/vote_threshold-100/index.html#step=2")]
