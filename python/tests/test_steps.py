"""Each step the package gives against what viewer-export writes for the same
video: every window against its PNG, every table row against its CSV. And
the files that are no video file: a pipe is refused at once, by the package
and by the batch; a name FFmpeg would read otherwise is the file it names."""

import os
import shutil
import subprocess
import threading

import numpy as np
import pytest

import corner_line_viewers as clv
from conftest import read_csv, read_png, run_export

PYTHON = "/usr/bin/python3"  # Debian's, which the package is built for
VIEWERS = ["pelmar", "sudrik"]
# The refusal of a pipe, in the words of the function called.
PIPE_REFUSAL = ("{}: cannot read {}: it is a pipe (FIFO), not a regular file; videos are read from files "
                "only (save the stream to a file first)")
# A protocol, a list of files, a URL, an image sequence's pattern, a glob.
NAMES_FFMPEG_READS_OTHERWISE = ["cam:1.mp4", "concat:a.mp4", "http:x.mp4", "file:x.mp4", "frame%d.png", "shot*.jpg",
                                "a b.mp4", "ünï cödé.mp4"]

SCENE_NAMES = ["plain", "odd"]


@pytest.fixture(scope="module")
def exported(scenes, tmp_path_factory):
    folder = tmp_path_factory.mktemp("exports")
    return {(viewer, name): run_export(viewer, video, folder / f"{viewer}-{name}")
            for viewer in ("pelmar", "sudrik") for name, video in scenes.items()}


@pytest.mark.parametrize("scene", SCENE_NAMES)
def test_pelmar_steps_are_the_exports_pictures_and_tables(scene, scenes, exported):
    out = exported[("pelmar", scene)]
    table = read_csv(out / "steps.csv")
    corners = read_csv(out / "corners.csv")
    matches = read_csv(out / "matches.csv")
    steps = list(clv.pelmar_steps(scenes[scene]))
    assert len(steps) == len(table) > 0, scene
    for step, row in zip(steps, table):
        k = step.step
        where = f"{scene}, step {k}"
        assert k == int(row["step"]), where
        assert step.frames == (int(row["frame1"]), int(row["frame2"])), where
        assert set(step.windows) == {"videoH", "video1", "video4"}, where
        harris = step.windows["videoH"]
        assert harris.dtype == np.float32 and set(np.unique(harris)) <= {0.0, 255.0}, where
        assert np.array_equal(np.where(harris > 0, 255, 0).astype(np.uint8), read_png(out / f"videoH-{k:04d}.png")), where
        for window in ("video1", "video4"):
            picture = step.windows[window]
            assert picture.dtype == np.uint8, where
            assert np.array_equal(picture, read_png(out / f"{window}-{k:04d}.png")), f"{where}, {window}"
        height, width = step.windows["video1"].shape
        assert step.windows["video4"].shape == (height, 2 * width, 3), where
        for pair_frame, found in ((1, step.corners1), (2, step.corners2)):
            rows = [r for r in corners if int(r["step"]) == k and int(r["pair_frame"]) == pair_frame]
            expected = np.array([[float(r["x"]), float(r["y"])] for r in rows], dtype=np.float32).reshape(-1, 2)
            assert found.dtype == np.float32 and found.shape == expected.shape, where
            assert np.array_equal(found, expected), f"{where}, frame {pair_frame} of the pair"
        assert (len(step.corners1), len(step.corners2), len(step.matches)) == (
            int(row["corners1"]), int(row["corners2"]), int(row["matches"])), where
        rows = [r for r in matches if int(r["step"]) == k]
        assert len(step.matches) == len(rows), where
        for got, want in zip(step.matches, rows):
            assert step.matches.dtype.names == tuple(want.keys()), where
            for field in step.matches.dtype.names:
                assert float(got[field]) == float(want[field]), f"{where}, {field}"


@pytest.mark.parametrize("scene", SCENE_NAMES)
def test_sudrik_steps_are_the_exports_pictures_and_tables(scene, scenes, exported):
    out = exported[("sudrik", scene)]
    table = read_csv(out / "steps.csv")
    lines = read_csv(out / "lines.csv")
    steps = list(clv.sudrik_steps(scenes[scene]))
    assert len(steps) == len(table) > 0, scene
    for step, row in zip(steps, table):
        k = step.step
        where = f"{scene}, step {k}"
        assert (k, step.frame, step.edge_pixels) == (int(row["step"]), int(row["frame"]), int(row["edge_pixels"]))
        for window in ("video", "video1"):
            assert np.array_equal(step.windows[window], read_png(out / f"{window}-{k:04d}.png")), f"{where}, {window}"
        assert step.votes.dtype == np.int32 and step.votes.shape == clv.VOTE_TABLE_SHAPE, where
        assert step.edge_pixels == np.count_nonzero(step.windows["video1"]), where
        expected = [(int(r["angle"]), int(r["distance"]), int(r["votes"])) for r in lines if int(r["step"]) == k]
        assert [tuple(int(v) for v in line) for line in step.lines] == expected, where
        assert step.lines.dtype.names == ("angle", "distance", "votes"), where
        # The drawn cells are the table's cells above the threshold, in scan order.
        angles, distances = np.nonzero(step.votes > clv.VOTE_THRESHOLD)
        assert list(zip(angles, distances)) == [(a, d) for a, d, _ in expected], where
        # The vote map: the drawn cells in red, four rows an angle.
        votes_map = read_png(out / f"votes-{k:04d}.png")
        red = np.all(votes_map == (0, 0, 255), axis=2)
        assert np.array_equal(red[::4], step.votes > clv.VOTE_THRESHOLD), where


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_a_bound_on_the_steps_gives_the_first_steps(viewer, scenes):
    steps = getattr(clv, f"{viewer}_steps")
    every = list(steps(scenes["plain"]))
    first = list(steps(scenes["plain"], steps=2))
    assert [s.step for s in first] == [1, 2]
    for a, b in zip(first, every):
        for window in a.windows:
            assert np.array_equal(a.windows[window], b.windows[window]), (viewer, a.step, window)


@pytest.fixture
def unwritten_pipe(tmp_path):
    """A named pipe that nothing writes to, and an event set when anything
    opens it to read. Such an open waits for a writer: it is let through at
    once (a writer opens the pipe and closes it), so that a test of what must
    never open it fails instead of hanging."""
    path = tmp_path / "clip.mp4"
    os.mkfifo(path)
    opened, stop = threading.Event(), threading.Event()

    def watch():
        # A writer's open that does not wait succeeds only while a reader has
        # the pipe open, one still waiting in its open included.
        while not stop.wait(0.02):
            try:
                fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                continue
            opened.set()
            os.close(fd)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    yield path, opened
    stop.set()
    watcher.join()


@pytest.mark.parametrize("viewer", VIEWERS)
def test_a_pipe_as_the_video_is_refused_at_once_and_never_opened(viewer, unwritten_pipe, tmp_path):
    pipe, opened = unwritten_pipe
    with pytest.raises(OSError) as raised:
        getattr(clv, f"{viewer}_steps")(pipe)
    assert str(raised.value) == PIPE_REFUSAL.format(f"{viewer}_steps", pipe)
    with pytest.raises(clv.ExportError) as refused:
        clv.export(viewer, pipe, tmp_path / "out")
    done = refused.value.summary
    assert (refused.value.status, str(refused.value)) == (1, PIPE_REFUSAL.format("export", pipe))
    assert (done["status"], done["error"]) == (1, PIPE_REFUSAL.format("export", pipe))
    assert not opened.is_set(), "the pipe was opened, and its open waited for a writer"


def test_the_batch_gives_a_pipe_a_failed_row_and_goes_on(unwritten_pipe, scenes, tmp_path):
    pipe, opened = unwritten_pipe
    out = tmp_path / "out"
    done = subprocess.run([PYTHON, "-m", "corner_line_viewers.batch", "sudrik", str(out), str(pipe), scenes["plain"],
                           "--workers", "1"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 1, done.stderr
    rows = read_csv(out / "summary.csv")
    assert [(r["status"], r["error"]) for r in rows] == [("failed", PIPE_REFUSAL.format("export", pipe)), ("ok", "")]
    assert not opened.is_set(), "the pipe was opened, and its open waited for a writer"


@pytest.mark.parametrize("viewer", VIEWERS)
@pytest.mark.parametrize("name", NAMES_FFMPEG_READS_OTHERWISE)
def test_a_name_ffmpeg_would_read_otherwise_gives_the_steps_of_the_file(viewer, name, scenes, tmp_path, monkeypatch):
    steps = getattr(clv, f"{viewer}_steps")
    plain = list(steps(scenes["plain"], steps=3))
    monkeypatch.chdir(tmp_path)  # the name as typed, with no folder before it
    shutil.copy(scenes["plain"], name)
    named = list(steps(name, steps=3))
    assert [s.step for s in named] == [s.step for s in plain] == [1, 2, 3], name
    for a, b in zip(named, plain):
        for window in b.windows:
            assert np.array_equal(a.windows[window], b.windows[window]), (name, a.step, window)


@pytest.mark.parametrize("viewer", VIEWERS)
def test_a_steps_repr_is_one_line_of_its_counts_and_shapes(viewer, scenes):
    step = next(iter(getattr(clv, f"{viewer}_steps")(scenes["plain"])))
    shown = repr(step)
    assert "\n" not in shown and len(shown) < 400, shown
    if viewer == "pelmar":
        expected = [f"PelmarStep(step=1, frames={step.frames}", f"corners1=float32 ({len(step.corners1)}, 2)",
                    f"corners2=float32 ({len(step.corners2)}, 2)", f"matches={len(step.matches)}",
                    "videoH: float32 (120, 160)", "video4: uint8 (120, 320, 3)"]
    else:
        expected = ["SudrikStep(step=1, frame=1", f"edge_pixels={step.edge_pixels}", f"lines={len(step.lines)}",
                    "votes=int32 (135, 800)", "video: uint8 (120, 160, 3)", "video1: uint8 (120, 160)"]
    assert [part for part in expected if part not in shown] == [], shown
    assert step._repr_html_().startswith("<div>")


@pytest.mark.parametrize("viewer", VIEWERS)
def test_export_reports_its_steps_as_they_are_worked(viewer, scenes, tmp_path):
    counts = []
    done = clv.export(viewer, scenes["plain"], tmp_path / "out", progress=counts.append)
    assert counts and counts == sorted(set(counts)), counts
    assert counts[-1] == done["steps"] > 0, counts


class Enough(Exception):
    pass


def test_an_exception_of_progress_stops_the_export_and_is_raised(long_scene, tmp_path):
    def stop_at_two(steps):
        if steps >= 2:
            raise Enough(steps)

    with pytest.raises(Enough):
        clv.export("sudrik", long_scene, tmp_path / "out", progress=stop_at_two, tables_only=True)
    rows = read_csv(tmp_path / "out" / "steps.csv")
    assert 2 <= len(rows) < 60, len(rows)
    with pytest.raises(TypeError, match="progress must be callable"):
        clv.export("sudrik", long_scene, tmp_path / "other", progress=3)
    assert not (tmp_path / "other").exists()
