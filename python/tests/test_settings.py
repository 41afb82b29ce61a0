"""The viewers' settings as keyword arguments: each one reaches the pipeline,
checked against what the detectors' own rules say the arrays must then be,
computed here in numpy (the matcher's patch sums, the vote table, the lines
above the threshold) or against the defaults' arrays where a rule says how
they must differ; the defaults give today's arrays; bad values, unknown names
and wrong types are refused before any video is opened; the defaults and the
docstrings are the tables'; a step shows itself in a notebook."""

import ast
import base64
import io
import json
import re
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import corner_line_viewers as clv
from conftest import make_scene, read_csv

# The values the viewers fix, as their documentation gives them.
PELMAR_DEFAULTS = {"quality_level": 0.1, "min_distance": 10.0, "block_size": 3, "use_harris": False,
                   "detector_k": 0.4, "max_corners": 500, "carry_bound": True, "harris_block_size": 3,
                   "harris_aperture": 3, "harris_k": 0.05, "harris_threshold": 0.0001, "patch_size": 3,
                   "match_tolerance": 2}
SUDRIK_DEFAULTS = {"canny_low": 10.0, "canny_high": 200.0, "canny_aperture": 3, "l2_gradient": False,
                   "vote_threshold": 100, "angles": 135, "distances": 800}
MOST_VOTES = 2**31 - 1
BRIGHTEST = 255
PELMAR_STEPS, SUDRIK_STEPS = 3, 4


@pytest.fixture(scope="module")
def video(scenes):
    return scenes["plain"]


def pelmar_run(video, **settings):
    return list(clv.pelmar_steps(video, steps=PELMAR_STEPS, **settings))


def sudrik_run(video, **settings):
    return list(clv.sudrik_steps(video, steps=SUDRIK_STEPS, **settings))


@pytest.fixture(scope="module")
def pelmar_default(video):
    return pelmar_run(video)


@pytest.fixture(scope="module")
def sudrik_default(video):
    return sudrik_run(video)


def patch_sums(gray, corners, patch):
    """Each corner's patch sum by the matcher's rule: rows trunc(y) - (patch -
    2) + j and columns trunc(x) - (patch - 2) + k, clamped to the image, and
    every row image row 0 where y - patch / 2 (whole) <= 0."""
    height, width = gray.shape
    offsets = np.arange(patch) - (patch - 2)
    sums = []
    for x, y in corners.astype(np.float64):
        rows = np.zeros(patch, int) if y - patch // 2 <= 0 else np.clip(int(y) + offsets, 0, height - 1)
        columns = np.clip(int(x) + offsets, 0, width - 1)
        sums.append(int(gray[np.ix_(rows, columns)].astype(np.int64).sum()))
    return np.array(sums, np.int64)


def is_prefix(shorter, longer):
    return len(shorter) <= len(longer) and np.array_equal(shorter, longer[:len(shorter)])


def least_distance(corners):
    gaps = np.sqrt(((corners[:, None, :] - corners[None, :, :]) ** 2).sum(axis=2))
    return gaps[~np.eye(len(corners), dtype=bool)].min()


def black(step):
    return step.windows["videoH"] == 0


def edges(step):
    return step.windows["video1"] > 0


# Corner viewer: the settings, and what the default run's arrays say the run
# with them must give, step by step (a, the default step; b, the step with
# the settings). Whatever else differs, the matcher's rule holds in every run
# (checked for all of them below).
PELMAR_CASES = [
    ("max_corners", {"max_corners": 5},
     lambda a, b: len(b.corners1) == len(b.corners2) == 5 and np.array_equal(b.corners1, a.corners1[:5])),
    # The strongest candidates are kept first, so a higher level keeps a
    # prefix of the corners.
    ("quality_level", {"quality_level": 0.3},
     lambda a, b: is_prefix(b.corners1, a.corners1) and len(b.corners1) < len(a.corners1)),
    ("min_distance", {"min_distance": 25},
     lambda a, b: least_distance(b.corners1) >= 25 > least_distance(a.corners1)),
    ("block_size", {"block_size": 5}, lambda a, b: not np.array_equal(a.corners1, b.corners1)),
    # Harris's measure with k = 0.4 is below 0 at every corner there is.
    ("use_harris", {"use_harris": True}, lambda a, b: len(b.corners1) == len(b.corners2) == 0 < len(a.corners1)),
    ("detector_k", {"use_harris": True, "detector_k": 0.04}, lambda a, b: len(b.corners1) > 0),
    # Without the carried bound each pair finds what it finds: the carried
    # run's corners are a prefix of those.
    ("carry_bound", {"carry_bound": False}, lambda a, b: is_prefix(a.corners1, b.corners1)),
    # A higher threshold or k leaves the map black in fewer places, each one
    # black already.
    ("harris_threshold", {"harris_threshold": 0.01},
     lambda a, b: np.all(black(a)[black(b)]) and black(b).sum() < black(a).sum()),
    ("harris_threshold at its lowest", {"harris_threshold": -1e30}, lambda a, b: np.all(black(b))),
    ("harris_threshold at its highest", {"harris_threshold": 1e30}, lambda a, b: not np.any(black(b))),
    ("harris_k", {"harris_k": 0.2}, lambda a, b: np.all(black(a)[black(b)]) and black(b).sum() < black(a).sum()),
    ("harris_block_size", {"harris_block_size": 5},
     lambda a, b: not np.array_equal(black(a), black(b)) and np.array_equal(a.corners1, b.corners1)),
    ("harris_aperture", {"harris_aperture": 5},
     lambda a, b: not np.array_equal(black(a), black(b)) and np.array_equal(a.corners1, b.corners1)),
    ("patch_size", {"patch_size": 5, "match_tolerance": 40}, lambda a, b: np.array_equal(a.corners1, b.corners1)),
    ("match_tolerance", {"match_tolerance": 60}, lambda a, b: len(b.matches) > len(a.matches)),
]


@pytest.mark.parametrize("name, settings, holds", PELMAR_CASES, ids=[c[0] for c in PELMAR_CASES])
def test_each_corner_setting_reaches_the_pipeline(name, settings, holds, video, pelmar_default):
    patch = settings.get("patch_size", PELMAR_DEFAULTS["patch_size"])
    tolerance = settings.get("match_tolerance", PELMAR_DEFAULTS["match_tolerance"])
    run = pelmar_run(video, **settings)
    # Every pair of corners matches where their sums differ by 1 or more: the
    # second frame's sums, which no window shows, are read off that run.
    widest = pelmar_run(video, **{**settings, "match_tolerance": BRIGHTEST * patch * patch})
    assert len(run) == len(pelmar_default) == PELMAR_STEPS
    for a, b, c in zip(pelmar_default, run, widest):
        where = f"{name}, step {b.step}"
        assert holds(a, b), where
        assert b.settings == {**PELMAR_DEFAULTS, **settings} and list(b.settings) == list(PELMAR_DEFAULTS), where
        assert np.array_equal(b.corners2, c.corners2), where
        # The matcher sums the marked gray image the window shows.
        sums1 = patch_sums(b.windows["video1"], b.corners1, patch)
        sums2 = {int(m["corner2"]): int(m["sum2"]) for m in c.matches}
        assert np.array_equal(c.matches["sum1"], sums1[c.matches["corner1"]]), where
        assert sorted(sums2) == list(range(len(b.corners2))), where
        expected = [(i, j, int(sums1[i]), sums2[j]) for i in range(len(b.corners1)) for j in range(len(b.corners2))
                    if 1 <= abs(int(sums1[i]) - sums2[j]) < tolerance]
        assert [tuple(int(m[f]) for f in ("corner1", "corner2", "sum1", "sum2")) for m in b.matches] == expected, where


# Line viewer: as above. In every run the votes are the edges' count and the
# lines the cells above the threshold, painted over the bare frame (checked
# for all of them below).
SUDRIK_CASES = [
    # Edges are followed down to the lower threshold and start above the
    # upper: raising the one or lowering the other keeps or adds edges.
    ("canny_low", {"canny_low": 200}, lambda a, b: np.all(edges(a)[edges(b)]) and b.edge_pixels < a.edge_pixels),
    ("canny_high", {"canny_high": 50}, lambda a, b: np.all(edges(b)[edges(a)]) and b.edge_pixels > a.edge_pixels),
    ("canny_aperture", {"canny_aperture": 5}, lambda a, b: not np.array_equal(edges(a), edges(b))),
    ("l2_gradient", {"l2_gradient": True}, lambda a, b: not np.array_equal(edges(a), edges(b))),
    ("vote_threshold", {"vote_threshold": 20}, lambda a, b: len(b.lines) > len(a.lines)),
    ("vote_threshold of 0", {"vote_threshold": 0}, lambda a, b: len(b.lines) == np.count_nonzero(b.votes)),
    ("angles", {"angles": 180},
     lambda a, b: b.votes.shape == (180, 800) and np.array_equal(b.votes[:135], a.votes)),
    ("angles of 1", {"angles": 1}, lambda a, b: b.votes.shape == (1, 800) and np.array_equal(b.votes, a.votes[:1])),
    # The frames' farthest pixel lies 199 px from the corner: a narrower
    # table drops the votes past it, a wider one leaves its cells past the
    # frame's reach empty.
    ("distances", {"distances": 1000},
     lambda a, b: b.votes.shape == (135, 1000) and np.array_equal(b.votes[:, :800], a.votes)
     and not b.votes[:, 800:].any()),
    ("distances of 120", {"distances": 120},
     lambda a, b: b.votes.shape == (135, 120) and np.array_equal(b.votes, a.votes[:, :120])
     and a.votes[:, 120:].any()),
]


@pytest.mark.parametrize("name, settings, holds", SUDRIK_CASES, ids=[c[0] for c in SUDRIK_CASES])
def test_each_line_setting_reaches_the_pipeline(name, settings, holds, video, sudrik_default):
    threshold = settings.get("vote_threshold", SUDRIK_DEFAULTS["vote_threshold"])
    run = sudrik_run(video, **settings)
    bare = sudrik_run(video, vote_threshold=MOST_VOTES)  # no line drawn
    assert len(run) == len(sudrik_default) == SUDRIK_STEPS
    for a, b, frame in zip(sudrik_default, run, bare):
        where = f"{name}, step {b.step}"
        assert holds(a, b), where
        assert b.votes.dtype == np.int32, where
        assert b.settings == {**SUDRIK_DEFAULTS, **settings}, where
        assert np.array_equal(b.votes, clv.hough_votes(b.windows["video1"], *b.votes.shape)), where
        angles, distances = np.nonzero(b.votes > threshold)
        assert [tuple(int(v) for v in line) for line in b.lines] == [
            (int(k), int(d), int(b.votes[k, d])) for k, d in zip(angles, distances)], where
        assert np.array_equal(b.windows["video"], clv.paint_lines(frame.windows["video"], b.votes, threshold)), where


@pytest.fixture(scope="module")
def far_edge(tmp_path_factory):
    """A still frame, 1100 x 200, black up to column 1000 and white from
    there: its one edge lies a column past the viewer's table at angle 0."""
    frame = np.zeros((200, 1100, 3), np.uint8)
    frame[:, 1000:] = 255
    path = tmp_path_factory.mktemp("far") / "far.png"
    Image.fromarray(frame).save(path)
    return str(path)


def run_description(folder):
    text = (Path(folder) / "run.js").read_text()
    return json.loads(text[text.index("{"):text.rindex("}") + 1])


def test_a_line_past_the_viewers_table_is_found_where_distances_hold_it(far_edge, tmp_path):
    (default,) = clv.sudrik_steps(far_edge)
    (wide,) = clv.sudrik_steps(far_edge, distances=1118)
    assert len(default.lines) == 0 and default.edge_pixels == wide.edge_pixels > 0
    found = {(int(line["angle"]), int(line["distance"])) for line in wide.lines}
    assert found and all(angle == 0 and 999 <= distance <= 1000 for angle, distance in found), found
    assert np.array_equal(wide.votes[:, :800], default.votes)
    # The page says which lines the table cannot hold, and how wide a table
    # holds them: the far corner, (1099, 199), lies 1,117 px away.
    notes = {}
    for distances in (800, 1117, 1118):
        folder = tmp_path / str(distances)
        clv.export("sudrik", far_edge, folder, tables_only=True, distances=distances)
        notes[distances] = {plot["title"]: plot["note"] for plot in run_description(folder)["plots"]}
    assert notes[800]["Lines"].startswith("Lines farther than 799 px from the top-left corner are not counted"), notes
    assert notes[1117]["Lines"].endswith("Set distances to 1,118 to count every line."), notes
    assert notes[1118] == {"Edge pixels": "", "Lines": ""}, notes


def test_every_setting_has_a_case():
    assert {n for _, s, _ in PELMAR_CASES for n in s} == set(clv.pelmar_settings())
    assert {n for _, s, _ in SUDRIK_CASES for n in s} == set(clv.sudrik_settings())


def assert_same_pelmar(a, b):
    assert (a.step, a.frames) == (b.step, b.frames)
    for window in a.windows:
        assert np.array_equal(a.windows[window], b.windows[window]), window
    assert np.array_equal(a.corners1, b.corners1) and np.array_equal(a.corners2, b.corners2)
    assert np.array_equal(a.matches, b.matches)


def assert_same_sudrik(a, b):
    assert (a.step, a.frame, a.edge_pixels) == (b.step, b.frame, b.edge_pixels)
    for window in a.windows:
        assert np.array_equal(a.windows[window], b.windows[window]), window
    assert np.array_equal(a.votes, b.votes) and np.array_equal(a.lines, b.lines)


def as_given(defaults, kind):
    """The defaults in another Python type each takes: whole floats, numpy
    scalars."""
    def value(v):
        if isinstance(v, bool):
            return np.bool_(v) if kind == "numpy" else v
        if kind == "float":
            return float(v)
        return np.float32(v) if isinstance(v, float) else np.int64(v)
    return {name: value(v) for name, v in defaults.items()}


@pytest.mark.parametrize("kind", ["plain", "float", "numpy"])
def test_the_defaults_given_give_the_arrays_of_no_settings(kind, video, pelmar_default, sudrik_default):
    pelmar = clv.pelmar_settings()
    sudrik = clv.sudrik_settings()
    if kind != "plain":
        pelmar = as_given(pelmar, kind)
        sudrik = as_given(sudrik, kind)
        # A float32 of 0.1 is not 0.1: those are given as Python floats.
        pelmar.update({n: v for n, v in clv.pelmar_settings().items() if isinstance(v, float)})
    for a, b in zip(pelmar_default, pelmar_run(video, **pelmar), strict=True):
        assert_same_pelmar(a, b)
    for a, b in zip(sudrik_default, sudrik_run(video, **sudrik), strict=True):
        assert_same_sudrik(a, b)


def test_the_defaults_are_the_documented_values_in_a_new_dict_each_call():
    for function, documented in ((clv.pelmar_settings, PELMAR_DEFAULTS), (clv.sudrik_settings, SUDRIK_DEFAULTS)):
        given = function()
        assert given == documented and list(given) == list(documented)
        assert [type(v) for v in given.values()] == [type(v) for v in documented.values()]
        given["angles"] = given["patch_size"] = -1
        assert function() == documented and function() is not function()


def test_the_docstrings_and_types_name_every_setting_with_its_default():
    stubs = ast.parse((Path(clv.__file__).parent / "__init__.pyi").read_text())
    keywords = {f.name: [a.arg for a in f.args.kwonlyargs] for f in stubs.body if isinstance(f, ast.FunctionDef)}
    for function, settings in ((clv.pelmar_steps, clv.pelmar_settings()), (clv.sudrik_steps, clv.sudrik_settings())):
        assert keywords[function.__name__] == list(settings)
        for doc in (function.__doc__, clv.export.__doc__):
            for name, value in settings.items():
                assert re.search(rf"^\s+{name} = {re.escape(repr(value))}$", doc, re.M), (function.__name__, name)


ANY = object()  # the video need not exist: settings are checked first
# A setting refused: the call, the settings, the error and words it says.
REFUSED = [
    ("sudrik", {"canny_high": -1}, ValueError, "canny_high must be a finite number of at least 0 (got -1)"),
    ("sudrik", {"canny_low": float("nan")}, ValueError, "canny_low must be a finite number of at least 0 (got nan)"),
    ("sudrik", {"canny_aperture": 4}, ValueError, "canny_aperture must be one of 3, 5, 7 (got 4)"),
    ("sudrik", {"angles": 181}, ValueError, "angles must be a whole number from 1 to 180 (got 181)"),
    ("sudrik", {"angles": np.int64(0)}, ValueError, "angles must be a whole number from 1 to 180 (got 0)"),
    ("sudrik", {"distances": 0}, ValueError, "distances must be a whole number from 1 to 10000 (got 0)"),
    ("sudrik", {"distances": 10001}, ValueError, "distances must be a whole number from 1 to 10000 (got 10001)"),
    ("export-sudrik", {"distances": -800}, ValueError, "distances must be a whole number from 1 to 10000 (got -800)"),
    ("sudrik", {"distances": 1101.5}, TypeError, "distances must be a whole number from 1 to 10000 (got 1101.5)"),
    ("sudrik", {"distances": "1101"}, TypeError, "distances must be a whole number from 1 to 10000, not str"),
    ("sudrik", {"vote_threshold": 2**31}, ValueError, "vote_threshold must be a whole number from 0 to 2147483647"),
    ("sudrik", {"vote_threshold": 10**400}, ValueError, "vote_threshold must be a whole number"),
    ("pelmar", {"quality_level": 0}, ValueError, "quality_level must be a number above 0, up to 1 (got 0)"),
    ("pelmar", {"detector_k": 1.5}, ValueError, "detector_k must be a number from 0 to 1 (got 1.5)"),
    ("pelmar", {"harris_aperture": 2}, ValueError, "harris_aperture must be one of 1, 3, 5, 7 (got 2)"),
    ("pelmar", {"max_corners": 100001}, ValueError, "max_corners must be a whole number from 1 to 100000"),
    ("pelmar", {"harris_threshold": float("inf")}, ValueError, "harris_threshold must be a finite number (got inf)"),
    ("pelmar", {"patch_size": 1, "match_tolerance": 256}, ValueError,
     "match_tolerance must be a whole number from 1 to 255 x patch_size^2 (255 here) (got 256)"),
    ("export-pelmar", {"block_size": 32}, ValueError, "block_size must be a whole number from 1 to 31 (got 32)"),
    ("sudrik", {"canny": 5}, TypeError,
     "sudrik_steps() got an unexpected keyword argument 'canny' (the settings are canny_low, canny_high, "
     "canny_aperture, l2_gradient, vote_threshold, angles, distances)"),
    ("pelmar", {"canny_high": 5}, TypeError,
     "pelmar_steps() got an unexpected keyword argument 'canny_high' (the settings are quality_level, "),
    ("export-pelmar", {"angles": 5}, TypeError,
     "export() got an unexpected keyword argument 'angles' (the settings are quality_level, "),
    ("export-sudrik", {"max_corners": 5}, TypeError,
     "export() got an unexpected keyword argument 'max_corners' (the settings are canny_low, "),
    ("sudrik", {"canny_high": "150"}, TypeError, "canny_high must be a finite number of at least 0, not str"),
    ("sudrik", {"canny_high": None}, TypeError, "canny_high must be a finite number of at least 0, not NoneType"),
    ("sudrik", {"vote_threshold": True}, TypeError,
     "vote_threshold must be a whole number from 0 to 2147483647, not bool"),
    ("sudrik", {"angles": np.bool_(True)}, TypeError, "angles must be a whole number from 1 to 180, not bool"),
    ("sudrik", {"vote_threshold": 99.5}, TypeError,
     "vote_threshold must be a whole number from 0 to 2147483647 (got 99.5)"),
    ("sudrik", {"canny_aperture": 3.5}, TypeError, "canny_aperture must be one of 3, 5, 7 (got 3.5)"),
    ("sudrik", {"l2_gradient": 1}, TypeError, "l2_gradient must be True or False, not int"),
    ("pelmar", {"carry_bound": "false"}, TypeError, "carry_bound must be True or False, not str"),
    ("pelmar", {"use_harris": 0.0}, TypeError, "use_harris must be True or False, not float"),
    ("pelmar", {"max_corners": np.float64(4.5)}, TypeError,
     "max_corners must be a whole number from 1 to 100000 (got 4.5)"),
    ("pelmar", {"min_distance": [10]}, TypeError, "min_distance must be a finite number of at least 0, not list"),
]
CALLS = {
    "pelmar": lambda settings: clv.pelmar_steps("no such video.mp4", **settings),
    "sudrik": lambda settings: clv.sudrik_steps("no such video.mp4", **settings),
    "export-pelmar": lambda settings: clv.export("pelmar", "no such video.mp4", FOLDER, **settings),
    "export-sudrik": lambda settings: clv.export("sudrik", "no such video.mp4", FOLDER, **settings),
}
FOLDER = "never-made-by-a-refused-export"


@pytest.mark.parametrize("call, settings, error, words", REFUSED)
def test_settings_refused_say_why_before_the_video_is_opened(call, settings, error, words, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as raised:
        CALLS[call](settings)
    assert str(raised.value).startswith(words), str(raised.value)
    assert not (tmp_path / FOLDER).exists()


# Values of every Python type a setting takes, and the value it then has:
# the run is the run with that value.
ACCEPTED = [
    ("pelmar", {"max_corners": 5.0}, {"max_corners": 5}),
    ("pelmar", {"max_corners": np.int32(5)}, {"max_corners": 5}),
    ("pelmar", {"quality_level": Fraction(3, 10)}, {"quality_level": 0.3}),
    ("pelmar", {"min_distance": np.float32(25)}, {"min_distance": 25}),
    ("sudrik", {"canny_high": 50}, {"canny_high": 50.0}),
    ("sudrik", {"angles": np.uint8(180)}, {"angles": 180}),
    ("sudrik", {"distances": np.int16(1000)}, {"distances": 1000}),
    ("sudrik", {"l2_gradient": np.bool_(True)}, {"l2_gradient": True}),
]


@pytest.mark.parametrize("viewer, given, meant", ACCEPTED)
def test_numbers_are_taken_in_any_type_that_holds_the_value(viewer, given, meant, video):
    if viewer == "pelmar":
        for a, b in zip(pelmar_run(video, **meant), pelmar_run(video, **given), strict=True):
            assert_same_pelmar(a, b)
    else:
        for a, b in zip(sudrik_run(video, **meant), sudrik_run(video, **given), strict=True):
            assert_same_sudrik(a, b)


def test_the_export_writes_the_steps_of_its_settings(video, tmp_path):
    out = tmp_path / "pelmar"
    summary = clv.export("pelmar", video, out, steps=2, tables_only=True, max_corners=5, min_distance=25.0)
    assert summary["status"] == 0, summary
    corners = read_csv(out / "corners.csv")
    for step in clv.pelmar_steps(video, steps=2, max_corners=5, min_distance=25):
        for pair_frame, found in ((1, step.corners1), (2, step.corners2)):
            rows = [(float(r["x"]), float(r["y"])) for r in corners
                    if int(r["step"]) == step.step and int(r["pair_frame"]) == pair_frame]
            assert np.array_equal(np.array(rows, np.float32).reshape(-1, 2), found), (step.step, pair_frame)
    out = tmp_path / "sudrik"
    assert clv.export("sudrik", video, out, steps=2, tables_only=True, vote_threshold=20, canny_high=50)["status"] == 0
    lines = read_csv(out / "lines.csv")
    for step in clv.sudrik_steps(video, steps=2, vote_threshold=20, canny_high=50):
        rows = [(int(r["angle"]), int(r["distance"]), int(r["votes"])) for r in lines if int(r["step"]) == step.step]
        assert rows == [tuple(int(v) for v in line) for line in step.lines] and len(rows) > 2, step.step


# The free functions take the line viewer's two settings, checked as the
# iterators check them.
FREE_REFUSED = [
    (lambda: clv.hough_votes(np.zeros((4, 4), np.uint8), angles=0), ValueError,
     "angles must be a whole number from 1 to 180"),
    (lambda: clv.hough_votes(np.zeros((4, 4), np.uint8), angles=2.5), TypeError, "angles must be a whole number"),
    (lambda: clv.hough_votes(np.zeros((4, 4), np.uint8), distances=0), ValueError,
     "distances must be a whole number from 1 to 10000 (got 0)"),
    (lambda: clv.hough_votes(np.zeros((4, 4), np.uint8), distances=True), TypeError,
     "distances must be a whole number from 1 to 10000, not bool"),
    (lambda: clv.paint_lines(np.zeros((4, 4, 3), np.uint8), np.zeros((135, 800), np.int32), vote_threshold=-1),
     ValueError, "vote_threshold must be a whole number from 0 to 2147483647 (got -1)"),
    (lambda: clv.paint_lines(np.zeros((4, 4, 3), np.uint8), np.zeros((135, 800), np.int32), vote_threshold="1"),
     TypeError, "vote_threshold must be a whole number"),
    (lambda: clv.paint_lines(np.zeros((4, 4, 3), np.uint8), np.zeros((181, 800), np.int32)), ValueError,
     "1 to 180 rows"),
    (lambda: clv.paint_lines(np.zeros((4, 4, 3), np.uint8), np.zeros((0, 800), np.int32)), ValueError,
     "1 to 180 rows"),
    (lambda: clv.paint_lines(np.zeros((4, 4, 3), np.uint8), np.zeros((135, 10001), np.int32)), ValueError,
     "by 1 to 10000 distances"),
    (lambda: clv.paint_lines(np.zeros((4, 4, 3), np.uint8), np.zeros((135, 0), np.int32)), ValueError,
     "by 1 to 10000 distances"),
]


@pytest.mark.parametrize("call, error, words", FREE_REFUSED)
def test_the_free_functions_refuse_bad_settings(call, error, words):
    with pytest.raises(error, match=re.escape(words)):
        call()


@pytest.fixture(scope="module")
def wide_video(tmp_path_factory):
    """Frames wider than a notebook's thumbnail."""
    return make_scene(tmp_path_factory.mktemp("wide") / "wide.mp4", 640, 480, 3)


def shown_pictures(page):
    return [np.asarray(Image.open(io.BytesIO(base64.b64decode(data))))
            for data in re.findall(r'<img src="data:image/png;base64,([A-Za-z0-9+/=]+)"', page)]


def test_a_step_shows_its_windows_and_counts_in_a_notebook(video, wide_video):
    step = next(iter(clv.pelmar_steps(video)))
    page = step._repr_html_()
    assert page.count("<img ") == 3
    assert (f"frames {step.frames[0]} and {step.frames[1]}, corners {len(step.corners1)} and {len(step.corners2)}, "
            f"matches {len(step.matches)}") in page
    # Small windows are shown as they are: the gray ones gray, the pair in
    # colour (PNG's red-green-blue), the Harris map as its bytes.
    pictures = dict(zip(step.windows, shown_pictures(page)))
    assert np.array_equal(pictures["video1"], step.windows["video1"])
    assert np.array_equal(pictures["videoH"], step.windows["videoH"].astype(np.uint8))
    assert np.array_equal(pictures["video4"], step.windows["video4"][:, :, ::-1])
    for window in step.windows:
        assert f'alt="{window}"' in page
    assert "settings: the defaults" in page
    step = next(iter(clv.sudrik_steps(wide_video, vote_threshold=20)))
    page = step._repr_html_()
    assert page.count("<img ") == 3
    assert f"frame {step.frame}, edge pixels {step.edge_pixels}, lines {len(step.lines)}" in page
    # The vote map too, 540 x 800 shown 320 wide.
    assert [p.shape for p in shown_pictures(page)] == [(240, 320, 3), (240, 320), (216, 320, 3)]
    assert 'alt="votes"' in page and "settings: vote_threshold = 20</summary>" in page


def test_a_step_in_a_notebook_shows_its_settings_and_the_exports_vote_map(video, tmp_path):
    """Every setting in a table opened on demand, the changed ones on its
    line; a vote table narrower than a thumbnail shown as the export's
    picture of it."""
    settings = {"vote_threshold": 30, "distances": 300}
    step = next(iter(clv.sudrik_steps(video, **settings)))
    page = step._repr_html_()
    assert "<summary" in page and "settings: vote_threshold = 30, distances = 300</summary>" in page
    rows = re.findall(r"<tr><td>(\w+)</td><td>([^<]*)</td><td>([^<]*)</td></tr>", page)
    assert rows == [(name, repr(value), repr(SUDRIK_DEFAULTS[name])) for name, value in step.settings.items()]
    assert list(step.settings) == list(SUDRIK_DEFAULTS) and step.settings == {**SUDRIK_DEFAULTS, **settings}
    clv.export("sudrik", video, tmp_path / "out", steps=1, **settings)
    vote_map = shown_pictures(page)[2]
    assert vote_map.shape == (135 * 4, 300, 3)
    assert np.array_equal(vote_map, np.asarray(Image.open(tmp_path / "out" / "votes-0001.png")))
