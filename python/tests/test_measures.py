"""Each step's measures on every surface: viewer-export --measures'
measures.csv (from the start and from a later step) against the package's
step.measures for the same video and settings, its empty fields where a
measure is empty, the rest of the export untouched by measuring, and the
measures' definitions where a user reads them."""

import math
import subprocess

import numpy as np
import pytest

import corner_line_viewers as clv
from corner_line_viewers import _native
from conftest import MEASURES_BETTER, VIEWER_EXPORT, folder_bytes, make_scene, read_csv, run_export

VIEWERS = ["pelmar", "sudrik"]
# Settings a user might try, so the measures are not the defaults' alone.
SETTINGS = {"pelmar": {"max_corners": 60, "quality_level": 0.05}, "sudrik": {"vote_threshold": 60}}
FROM = 4


def names(viewer):
    return [m["name"] for m in _native.viewers()[viewer]["measures"]]


def set_options(settings):
    return [option for name, value in settings.items() for option in ("--set", f"{name}={value}")]


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return make_scene(tmp_path_factory.mktemp("measures") / "clip.mp4", 320, 240, 30)


def assert_rows_are_the_steps(rows, steps, viewer, case):
    """Each row of measures.csv is its step's measures as the tables write
    reals (nine digits), empty where the measure is."""
    assert [int(row["step"]) for row in rows] == [s.step for s in steps], case
    for row, step in zip(rows, steps):
        assert list(step.measures) == names(viewer), case
        for name, value in step.measures.items():
            written = row[name]
            if math.isnan(value):
                assert written == "", (case, step.step, name)
            else:
                assert written != "" and float(written) == float(f"{value:.9g}"), (case, step.step, name, written)


@pytest.mark.parametrize("viewer", VIEWERS)
def test_measures_csv_is_the_packages_steps_measures_from_the_start_and_from_a_later_step(viewer, clip, tmp_path):
    settings = SETTINGS[viewer]
    whole = list(getattr(clv, f"{viewer}_steps")(clip, **settings))
    assert len(whole) > FROM + 2
    folder = run_export(viewer, clip, tmp_path / "whole", "--measures", "--tables-only", *set_options(settings))
    rows = read_csv(folder / "measures.csv")
    assert (folder / "measures.csv").read_text().splitlines()[0] == ",".join(["step"] + names(viewer))
    assert_rows_are_the_steps(rows, whole, viewer, "whole")
    # From a later step: the whole run's rows, stable included, and the
    # package's steps from there; the same through export().
    later = run_export(viewer, clip, tmp_path / "later", "--measures", "--tables-only", "--from", str(FROM),
                       *set_options(settings))
    assert read_csv(later / "measures.csv") == rows[FROM - 1:]
    assert_rows_are_the_steps(read_csv(later / "measures.csv"),
                              list(getattr(clv, f"{viewer}_steps")(clip, start=FROM, **settings)), viewer, "later")
    clv.export(viewer, clip, tmp_path / "package", tables_only=True, measures=True, **settings)
    assert (tmp_path / "package" / "measures.csv").read_bytes() == (folder / "measures.csv").read_bytes()
    # Steps reached directly measure as the run does.
    with clv.open(clip) as video:
        direct = [getattr(video, f"{viewer}_step")(k, **settings) for k in (FROM, 1, FROM + 1)]
    assert_rows_are_the_steps([rows[FROM - 1], rows[0], rows[FROM]], direct, viewer, "direct")


@pytest.mark.parametrize("viewer", VIEWERS)
def test_measuring_leaves_every_other_file_as_it_was_and_without_it_there_is_no_measures_csv(viewer, clip,
                                                                                              tmp_path):
    plain = folder_bytes(run_export(viewer, clip, tmp_path / "plain", "--steps", "3", "--video"))
    measured = folder_bytes(run_export(viewer, clip, tmp_path / "measured", "--steps", "3", "--video", "--measures"))
    assert "measures.csv" not in plain and b'"measures"' not in plain["run.js"]
    assert set(measured) - set(plain) == {"measures.csv"}
    # run.js holds the measures' figures and plots besides.
    assert [name for name in plain if plain[name] != measured[name]] == ["run.js"]


# A flat gray video: no corner and no edge in any frame.
def flat_video(path, frames):
    height, width = 48, 64
    with open(path, "wb") as video:
        video.write(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 Cmono\n".encode("ascii"))
        for _ in range(frames):
            video.write(b"FRAME\n" + np.full((height, width), 128, np.uint8).tobytes())
    return path


# What each measure of a step is on a frame with nothing in it: NaN where it
# is empty.
EMPTY = {"pelmar": {"tracked": 0.0, "repeatability": math.nan, "match_precision": math.nan, "coverage": 0.0},
         "sudrik": {"stable": math.nan, "distinct": 0.0, "edge_support": math.nan, "edge_density": 0.0}}


@pytest.mark.parametrize("viewer", VIEWERS)
def test_a_measure_with_nothing_to_measure_is_nan_and_an_empty_field(viewer, tmp_path):
    video = flat_video(tmp_path / "flat.y4m", 7)
    steps = list(getattr(clv, f"{viewer}_steps")(video))
    assert steps
    for step in steps:
        assert all(isinstance(v, float) for v in step.measures.values())
        assert {n: v for n, v in step.measures.items() if not math.isnan(v)} == \
            {n: v for n, v in EMPTY[viewer].items() if not math.isnan(v)}, step.step
        assert [n for n, v in step.measures.items() if math.isnan(v)] == \
            [n for n, v in EMPTY[viewer].items() if math.isnan(v)], step.step
    rows = (run_export(viewer, video, tmp_path / "out", "--measures", "--tables-only") / "measures.csv").read_text()
    expected = ",".join("" if math.isnan(v) else "0" for v in EMPTY[viewer].values())
    assert rows.splitlines()[1:] == [f"{k},{expected}" for k in range(1, len(steps) + 1)]


def test_the_definitions_are_the_homes_in_the_help_and_the_docstrings():
    help_text = " ".join(subprocess.run([VIEWER_EXPORT, "--help"], capture_output=True, text=True,
                                        check=True).stdout.split())
    for viewer, step in (("pelmar", clv.PelmarStep), ("sudrik", clv.SudrikStep)):
        docstring = " ".join(step.__doc__.split())
        measures = _native.viewers()[viewer]["measures"]
        assert [m["kind"] for m in measures] and {m["kind"] for m in measures} <= {"count", "fraction"}
        for m in measures:
            assert f"{m['name']} ({m['kind']}): {m['definition']}" in help_text, m["name"]
            assert f"{m['name']} ({m['kind']}) {m['definition']}." in docstring, m["name"]


def test_each_measure_says_which_way_it_is_better():
    """As the batch's page ranks the settings and picks each run's worst
    step: the edges the fewer the better, the rest the more."""
    for viewer, better in MEASURES_BETTER.items():
        assert {m["name"]: m["better"] for m in _native.viewers()[viewer]["measures"]} == better, viewer


@pytest.mark.parametrize("viewer", VIEWERS)
def test_the_page_description_names_and_plots_the_measures_where_asked(viewer):
    """What the explorer's live page is described by: as run.js of a run
    with --measures, or without them as before."""
    plain, measured = (_native.page_description(viewer, measures=m) for m in (False, True))
    assert "measures" not in plain
    assert [m["name"] for m in measured["measures"]] == names(viewer)
    assert measured["plots"][:len(plain["plots"])] == plain["plots"]
    assert [(p["title"], p["series"], p["note"]) for p in measured["plots"][len(plain["plots"]):]] == \
        [(m["name"], [m["name"]], m["definition"]) for m in _native.viewers()[viewer]["measures"]]
