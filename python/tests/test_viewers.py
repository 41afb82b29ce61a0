"""Each viewer's facts as the module gives them (_native.viewers(), steps_in,
run_end, carried_count) against what the viewers do: for videos of 0 to 12
frames, the steps the viewer's own program shows and how its run ends, and
the steps the package's iterators and its steps reached directly give; the
files an export writes; the bounds the settings take."""

import csv
import os
import shutil
import subprocess
import warnings

import pytest

import corner_line_viewers as clv
from corner_line_viewers import _native
from conftest import make_scene

# The viewers built with a window stand-in that writes what they show, and
# answers every key wait with a space (tests/window_recorder.cpp).
RECORDED_VIEWERS = os.environ.get("RECORDED_VIEWERS", "build/tests/launch")
VIEWERS = ["pelmar", "sudrik"]
FRAMES = range(13)
# What each way a run ends writes on standard output: the corner viewer's
# words where no frame begins its next pair, nothing otherwise.
ENDING_WORDS = {"no_frame": "neni ramec", "no_second_frame": "", "end": ""}


@pytest.fixture(scope="module")
def videos(tmp_path_factory):
    """A video of each length, 0 frames being a video that gives none."""
    folder = tmp_path_factory.mktemp("lengths")
    return {frames: make_scene(folder / f"frames{frames}.mp4", 96, 64, frames) for frames in FRAMES}


def viewer_run(viewer, video, folder):
    """The viewer's own program on video, under the name it opens, without a
    display: what it wrote on standard output, the windows it made and the
    steps it showed (a key wait each)."""
    facts = _native.viewers()[viewer]
    folder.mkdir()
    shutil.copyfile(video, folder / facts["video_file"])
    log = folder / "windows.log"
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(QT_QPA_PLATFORM="offscreen", WINDOW_LOG=str(log))
    run = subprocess.run([os.path.abspath(os.path.join(RECORDED_VIEWERS, viewer))], cwd=folder, env=env,
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    lines = log.read_text().splitlines()
    created = [line.split()[1] for line in lines if line.startswith("create ")]
    return run.stdout, created, sum(line.startswith("wait") for line in lines)


def test_the_module_gives_every_viewer_in_order():
    assert list(_native.viewers()) == VIEWERS
    for viewer, facts in _native.viewers().items():
        assert facts["name"] == viewer
        assert facts["pictures"][:len(facts["windows"])] == facts["windows"], viewer
        assert sorted(facts["windows_created"]) == sorted(facts["windows"]), viewer
    # The picture of what a step finds: its matches, its lines.
    assert {v: facts["findings_picture"] for v, facts in _native.viewers().items()} == \
        {"pelmar": "video4", "sudrik": "video"}


@pytest.mark.parametrize("viewer", VIEWERS)
def test_the_viewers_own_program_shows_the_steps_and_ends_as_the_facts_say(viewer, videos, tmp_path):
    facts = _native.viewers()[viewer]
    for frames, video in videos.items():
        said, created, shown = viewer_run(viewer, video, tmp_path / f"run{frames}")
        case = f"{viewer}, {frames} frames"
        assert created == facts["windows_created"], case
        assert shown == _native.steps_in(viewer, frames), case
        assert said == ENDING_WORDS[_native.run_end(viewer, frames)], case


@pytest.mark.parametrize("viewer", VIEWERS)
def test_the_iterators_and_the_steps_reached_directly_give_the_steps_the_facts_say(viewer, videos):
    steps_of = getattr(clv, f"{viewer}_steps")
    for frames, video in videos.items():
        case = f"{viewer}, {frames} frames"
        expected = _native.steps_in(viewer, frames)
        if frames == 0:
            with pytest.raises(OSError):
                steps_of(video)
            continue
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # a run whose frames simply run out says nothing
            steps = list(steps_of(video))
        assert len(steps) == expected, case
        assert [s.step for s in steps] == list(range(1, expected + 1)), case
        for s in steps:
            assert list(s.windows) == _native.viewers()[viewer]["windows"], case
        with clv.open(video) as opened:
            assert opened.frames() == frames, case
            step_at = getattr(opened, f"{viewer}_step")
            if expected > 0:
                assert step_at(expected).step == expected, case
            with pytest.raises(IndexError) as past:
                step_at(expected + 1)
            counted = f"{expected} step" if expected == 1 else f"{expected} steps"
            assert str(past.value) == f"step {expected + 1} is past the end: the video has {counted}", case


@pytest.mark.parametrize("viewer", VIEWERS)
def test_a_step_is_as_many_frames_after_the_one_before_as_the_facts_say(viewer, videos):
    first_frame = {"pelmar": lambda s: s.frames[0], "sudrik": lambda s: s.frame}[viewer]
    steps = list(getattr(clv, f"{viewer}_steps")(videos[12]))
    gaps = {first_frame(b) - first_frame(a) for a, b in zip(steps, steps[1:])}
    assert gaps == {_native.viewers()[viewer]["frames_per_step"]}


def test_the_corner_viewers_carried_count_is_the_bound_its_run_carries(videos):
    assert _native.viewers()["pelmar"]["carries"]
    found = list(clv.pelmar_steps(videos[12], carry_bound=False, max_corners=40, quality_level=0.01))
    carried = list(clv.pelmar_steps(videos[12], max_corners=40, quality_level=0.01))
    bounds = [0, 0]
    for unbounded, kept in zip(found, carried):
        for f, (n_found, n_kept) in enumerate([(len(unbounded.corners1), len(kept.corners1)),
                                               (len(unbounded.corners2), len(kept.corners2))]):
            bounds[f] = _native.carried_count("pelmar", bounds[f], n_found)
            assert n_kept == bounds[f], f"step {kept.step}, frame {f + 1}"


def test_the_line_viewer_carries_nothing():
    assert not _native.viewers()["sudrik"]["carries"]
    assert [_native.carried_count("sudrik", bound, 7) for bound in (0, 3, 9)] == [7, 7, 7]


@pytest.mark.parametrize("viewer", VIEWERS)
def test_an_export_writes_the_tables_pictures_videos_and_totals_the_facts_name(viewer, videos, tmp_path):
    facts = _native.viewers()[viewer]
    folder = tmp_path / "out"
    summary = clv.export(viewer, videos[12], folder, videos=True)
    assert list(summary["totals"]) == facts["totals"]
    names = set(os.listdir(folder))
    for table in facts["tables"]:
        with open(folder / table["file"], newline="") as rows:
            assert next(csv.reader(rows)) == table["columns"], table["file"]
    assert facts["steps_table"] in names and facts["rows_table"] in names
    with open(folder / facts["steps_table"], newline="") as rows:
        columns = next(csv.reader(rows))
    for plot in facts["plots"]:
        assert set(plot["series"]) <= set(columns), plot["title"]
    for picture in facts["pictures"]:
        assert f"{picture}-0001.png" in names, picture
    assert {name for name in names if name.endswith(".mp4")} == {f"{w}.mp4" for w in facts["windows"]}


@pytest.mark.parametrize("viewer", VIEWERS)
def test_the_settings_are_the_tables_rows_with_each_bound_that_hangs_on_another(viewer):
    rows = _native.viewers()[viewer]["settings"]
    assert [{k: v for k, v in row.items() if k != "high_of"} for row in rows] == _native.settings_table(viewer)
    by_name = {row["name"]: row for row in rows}
    for row in rows:
        if row["high_of"] is None:
            continue
        on = by_name[row["high_of"]["setting"]]
        assert sorted(map(int, row["high_of"]["highs"])) == list(range(int(on["low"]), int(on["high"]) + 1))
        for value, high in row["high_of"]["highs"].items():
            given = {on["name"]: int(value)}
            _native.check_settings(viewer, {**given, row["name"]: high})
            with pytest.raises(ValueError, match=row["name"]):
                _native.check_settings(viewer, {**given, row["name"]: high + 1})


def test_a_name_that_is_no_viewers_is_one_error_everywhere():
    calls = [lambda: _native.steps_in("lines", 3), lambda: _native.run_end("lines", 3),
             lambda: _native.carried_count("lines", 0, 3), lambda: _native.picture_names("lines"),
             lambda: _native.settings_table("lines"), lambda: _native.check_settings("lines", {})]
    for call in calls:
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == "viewer must be 'pelmar' or 'sudrik', not 'lines'"
