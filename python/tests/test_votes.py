"""hough_votes against the pipeline's own count and a plain numpy count of
the viewer's formula; paint_lines against lines whose pixels are known; and
both against every kind of wrong input."""

import math

import numpy as np
import pytest

import corner_line_viewers as clv

DEGREES_TO_RADIANS = 0.0174532  # the viewer's own literal, not pi / 180
ANGLES, DISTANCES = clv.VOTE_TABLE_SHAPE


def numpy_votes(edges, angles=ANGLES, distances=DISTANCES):
    """The vote table by the formula, vote by vote, in double precision: for
    each edge pixel (x, y) and angle k, |round(x cos k + y sin k)| with
    halves up and negatives truncated, counted where below the table's
    distances (800 by default)."""
    votes = np.zeros((angles, distances), np.int64)
    ys, xs = np.nonzero(edges)
    xs = xs.astype(np.float64)
    ys = ys.astype(np.float64)
    for k in range(angles):
        s = xs * math.cos(k * DEGREES_TO_RADIANS) + ys * math.sin(k * DEGREES_TO_RADIANS)
        t = np.trunc(s)
        r = (t + (s - t >= 0.5)).astype(np.int64)
        rho = np.abs(r)
        np.add.at(votes[k], rho[rho < distances], 1)
    return votes


def random_edges(rows, columns, seed, density=0.05):
    rng = np.random.default_rng(seed)
    return (rng.random((rows, columns)) < density).astype(np.uint8) * rng.integers(1, 256, (rows, columns),
                                                                                    dtype=np.uint8)


SHAPES = [(1, 1), (1, 700), (480, 640), (37, 61), (3, 1000), (700, 5), (0, 0), (0, 9)]


@pytest.mark.parametrize("shape", SHAPES)
def test_hough_votes_is_the_formula_at_any_shape(shape):
    edges = random_edges(*shape, seed=sum(shape))
    votes = clv.hough_votes(edges)
    assert votes.dtype == np.int32 and votes.shape == (ANGLES, DISTANCES)
    assert np.array_equal(votes, numpy_votes(edges)), shape


@pytest.mark.parametrize("angles", [1, 134, 136, 180])
def test_hough_votes_counts_the_angles_asked_for(angles):
    edges = random_edges(120, 200, seed=angles)
    votes = clv.hough_votes(edges, angles=angles)
    assert votes.dtype == np.int32 and votes.shape == (angles, DISTANCES)
    assert np.array_equal(votes, numpy_votes(edges, angles)), angles


# The edges' farthest votes lie 1,042 px from the corner: tables of one
# distance, narrower than the viewer's, wider, a cell short of holding every
# vote, just holding them, and the widest.
@pytest.mark.parametrize("distances", [1, 2, 17, 799, 801, 1042, 1043, 10000])
def test_hough_votes_counts_the_distances_asked_for(distances):
    edges = random_edges(300, 1000, seed=distances)
    votes = clv.hough_votes(edges, distances=distances)
    assert votes.dtype == np.int32 and votes.shape == (ANGLES, distances)
    assert np.array_equal(votes, numpy_votes(edges, ANGLES, distances)), distances
    wider = clv.hough_votes(edges, angles=180, distances=min(distances + 1, 10000))
    assert np.array_equal(wider[:ANGLES, :distances], votes), distances


VIEWS = {
    "every other row and third column": lambda a: a[::2, ::3],
    "transposed": lambda a: a.T,
    "upside down": lambda a: a[::-1],
    "mirrored": lambda a: a[:, ::-1],
    "inside a larger array": lambda a: a[5:-7, 3:-11],
    "one channel of three": lambda a: np.repeat(a[:, :, None], 3, axis=2)[:, :, 1],
}


@pytest.mark.parametrize("view", VIEWS)
def test_hough_votes_reads_strided_and_read_only_views(view):
    base = random_edges(200, 300, seed=11)
    edges = VIEWS[view](base)
    edges.flags.writeable = False
    assert np.array_equal(clv.hough_votes(edges), numpy_votes(np.ascontiguousarray(edges))), view


def test_hough_votes_is_the_pipelines_count(scenes):
    for step in clv.sudrik_steps(scenes["odd"], steps=3):
        assert np.array_equal(clv.hough_votes(step.windows["video1"]), step.votes), step.step


# The viewer's lines in a 640 x 480 frame whose rows hold no alignment bytes:
# cell (angle, distance), colour, and the pixels painted (rows, columns).
GREEN, MAGENTA, RED = (0, 255, 0), (255, 0, 255), (0, 0, 255)
PAINT_CASES = [
    ((0, 5), GREEN, lambda: (np.arange(480), np.full(480, 5))),
    ((90, 100), RED, lambda: (np.full(640, 380), np.arange(640))),
    ((90, 480), RED, lambda: (np.zeros(640, int), np.arange(640))),
    ((45, 100), RED, lambda: (339 + np.arange(141), np.arange(141))),
]


@pytest.mark.parametrize("cell, colour, pixels", PAINT_CASES)
def test_paint_lines_paints_the_viewers_lines(cell, colour, pixels):
    frame = np.full((480, 640, 3), 7, np.uint8)
    votes = np.zeros(clv.VOTE_TABLE_SHAPE, np.int32)
    votes[cell] = clv.VOTE_THRESHOLD + 1
    painted = clv.paint_lines(frame, votes)
    expected = frame.copy()
    rows, columns = pixels()
    expected[rows, columns] = colour
    assert np.array_equal(painted, expected), cell
    assert np.all(frame == 7), "the frame given is left as it was"


def test_paint_lines_paints_the_steep_staircase_without_a_gap():
    votes = np.zeros(clv.VOTE_TABLE_SHAPE, np.int32)
    votes[10, 50] = 101
    painted = clv.paint_lines(np.zeros((480, 640, 3), np.uint8), votes)
    magenta = np.all(painted == MAGENTA, axis=2)
    assert magenta.sum() == 288
    rows, columns = np.nonzero(magenta)
    assert (columns.min(), columns.max(), rows.min(), rows.max()) == (0, 50, 192, 479)
    assert sorted(set(rows)) == list(range(192, 480)), "every row from 192 down, once"


def test_paint_lines_paints_the_cells_of_any_table_width():
    """A line 900 px from the corner, which only a table wider than the
    viewer's holds, painted as any: at angle 90, row height - 900."""
    frame = np.zeros((1000, 20, 3), np.uint8)
    for distances in (901, 1000, 10000):
        votes = np.zeros((91, distances), np.int32)
        votes[90, 900] = 101
        painted = clv.paint_lines(frame, votes)
        expected = frame.copy()
        expected[100, :] = RED
        assert np.array_equal(painted, expected), distances
    one_cell = np.full((1, 1), 101, np.int32)  # angle 0, distance 0: column 0
    expected = frame.copy()
    expected[:, 0] = GREEN
    assert np.array_equal(clv.paint_lines(frame, one_cell), expected)


def test_paint_lines_leaves_cells_of_100_votes_and_paints_the_scan_order():
    votes = np.zeros(clv.VOTE_TABLE_SHAPE, np.int32)
    votes[90, 200] = 100
    frame = np.zeros((100, 800, 3), np.uint8)
    assert np.array_equal(clv.paint_lines(frame, votes), frame)
    votes[0, 700] = votes[90, 1] = 200
    painted = clv.paint_lines(frame, votes)
    assert tuple(painted[99, 700]) == RED, "angle 90 is painted after angle 0"
    assert tuple(painted[50, 700]) == GREEN


# A vote table of 180 rows with cells of 5, 50 and 150 votes, the 150 at an
# angle past the default's last: the cells above each threshold are painted,
# each in its own place, and no other.
THRESHOLD_CASES = [(0, 3), (4, 3), (5, 2), (49, 2), (50, 1), (149, 1), (150, 0)]


@pytest.mark.parametrize("threshold, painted_cells", THRESHOLD_CASES)
def test_paint_lines_paints_the_cells_above_the_threshold_given(threshold, painted_cells):
    cells = {(0, 100): 5, (90, 50): 50, (140, 5): 150}
    votes = np.zeros((180, DISTANCES), np.int32)
    frame = np.zeros((200, 300, 3), np.uint8)
    alone = {}
    for cell, count in cells.items():
        votes[cell] = count
        one = np.zeros_like(votes)
        one[cell] = count
        alone[cell] = np.any(clv.paint_lines(frame, one, vote_threshold=0) != 0, axis=2)
    painted = np.any(clv.paint_lines(frame, votes, vote_threshold=threshold) != 0, axis=2)
    expected = np.zeros_like(painted)
    for cell, count in cells.items():
        if count > threshold:
            expected |= alone[cell]
    assert sum(count > threshold for count in cells.values()) == painted_cells
    assert np.array_equal(painted, expected), threshold
    assert all(np.any(mask) for mask in alone.values()), "each cell's line lies in the frame"


def test_paint_lines_of_a_steps_votes_paints_its_lines_again(scenes):
    # Lines painted over the painted frame change nothing: each pixel takes the
    # colour of the last line over it, in one order.
    for step in clv.sudrik_steps(scenes["plain"], steps=2):
        assert np.array_equal(clv.paint_lines(step.windows["video"], step.votes), step.windows["video"]), step.step


WRONG_INPUTS = [
    (clv.hough_votes, (np.zeros((4, 4), np.float64),), TypeError, "uint8"),
    (clv.hough_votes, (np.zeros((4, 4), np.int32),), TypeError, "uint8"),
    (clv.hough_votes, ([[0, 1], [1, 0]],), TypeError, "uint8"),
    (clv.hough_votes, (None,), TypeError, "uint8"),
    (clv.hough_votes, (np.zeros(16, np.uint8),), ValueError, "2-D"),
    (clv.hough_votes, (np.zeros((4, 4, 3), np.uint8),), ValueError, "2-D"),
    (clv.paint_lines, (np.zeros((4, 4), np.uint8), np.zeros((135, 800), np.int32)), ValueError, "(H, W, 3)"),
    (clv.paint_lines, (np.zeros((4, 4, 4), np.uint8), np.zeros((135, 800), np.int32)), ValueError, "(H, W, 3)"),
    (clv.paint_lines, (np.zeros((0, 4, 3), np.uint8), np.zeros((135, 800), np.int32)), ValueError, "(H, W, 3)"),
    (clv.paint_lines, (np.zeros((4, 4, 3), np.float32), np.zeros((135, 800), np.int32)), TypeError, "uint8"),
    (clv.paint_lines, (np.zeros((4, 4, 3), np.uint8), np.zeros((135, 800), np.int64)), TypeError, "int32"),
    (clv.paint_lines, (np.zeros((4, 4, 3), np.uint8), np.zeros((360, 800), np.int32)), ValueError, "(135, 800)"),
    (clv.paint_lines, (np.zeros((4, 4, 3), np.uint8), np.zeros((135, 10001), np.int32)), ValueError,
     "1 to 10000 distances"),
    (clv.paint_lines, (np.zeros((4, 4, 3), np.uint8), "votes"), TypeError, "int32"),
]


@pytest.mark.parametrize("function, arguments, error, words", WRONG_INPUTS)
def test_wrong_inputs_are_refused_naming_what_is_expected(function, arguments, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        function(*arguments)


@pytest.mark.parametrize("view", ["whole", "strided", "read-only"])
def test_hough_votes_takes_a_bool_array_as_numpy_gives_edges(view):
    edges = np.random.default_rng(7).integers(0, 256, (90, 130), dtype=np.uint8)
    edges[edges < 200] = 0
    mask = {"whole": lambda e: e > 0, "strided": lambda e: (e > 0)[::2, 1::3],
            "read-only": lambda e: np.lib.stride_tricks.as_strided(e > 0, writeable=False)}[view](edges)
    assert mask.dtype == np.bool_
    expected = clv.hough_votes(np.ascontiguousarray(mask).astype(np.uint8))
    assert np.array_equal(clv.hough_votes(mask), expected), view
    assert expected.sum() > 0
