"""Steps reached directly: open(path) and its steps, and the iterators'
start, against the same steps of an iterator from the first."""

import os
import re
import threading
from pathlib import Path

import numpy as np
import pytest

import corner_line_viewers as clv
from conftest import folder_bytes, make_scene, run_export

FRAMES = 31


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return make_scene(tmp_path_factory.mktemp("direct") / "clip.mp4", 160, 120, FRAMES)


def fields(step):
    """Every field of a step, its arrays by value."""
    out = {}
    for name, value in vars(step).items():
        if isinstance(value, dict):
            out.update({f"{name}.{k}": v for k, v in value.items()})
        else:
            out[name] = value
    return out


def same(a, b):
    """Equal values; an empty measure (NaN) is the same as another."""
    a, b = np.asarray(a), np.asarray(b)
    return np.array_equal(a, b, equal_nan=a.dtype.kind == "f" and b.dtype.kind == "f")


def assert_same(a, b, case):
    fa, fb = fields(a), fields(b)
    assert fa.keys() == fb.keys(), case
    for name in fa:
        assert same(fa[name], fb[name]), f"{case}: {name}: {fa[name]!r} and {fb[name]!r}"


SETTINGS = {
    "pelmar": [{}, {"max_corners": 30, "quality_level": 0.05}, {"max_corners": 30, "carry_bound": False},
               {"patch_size": 5, "match_tolerance": 40}],
    "sudrik": [{}, {"canny_high": 150, "vote_threshold": 40}, {"l2_gradient": True}, {"distances": 150}],
}


def whole_run(viewer, video, settings):
    """Every step of the iterator's whole run with those settings."""
    return list(getattr(clv, f"{viewer}_steps")(video, **settings))


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_a_step_reached_directly_is_the_whole_runs_step(viewer, clip):
    with clv.open(clip) as v:
        for settings in SETTINGS[viewer]:
            whole = whole_run(viewer, clip, settings)
            assert len(whole) >= 3, settings
            last = len(whole)
            for k in [last, 1, (last + 1) // 2, 2, last - 1, 1]:
                step = getattr(v, f"{viewer}_step")(k, **settings)
                assert_same(step, whole[k - 1], f"{viewer} step {k} with {settings}")
                assert step.step == k
                assert step.settings == {**getattr(clv, f"{viewer}_settings")(), **settings}
            # Far past the end too: nothing is sized by the step asked for.
            # The words count steps, as the whole run does, not frames.
            for k in [last + 1, last + 100, 10**12]:
                with pytest.raises(IndexError) as past:
                    getattr(v, f"{viewer}_step")(k, **settings)
                assert str(past.value) == f"step {k} is past the end: the video has {last} steps", settings


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_an_iterator_started_at_k_gives_the_whole_runs_steps_from_k(viewer, clip):
    whole = list(getattr(clv, f"{viewer}_steps")(clip))
    for k in [1, 2, len(whole) // 2, len(whole)]:
        later = list(getattr(clv, f"{viewer}_steps")(clip, start=k))
        assert [s.step for s in later] == list(range(k, len(whole) + 1)), k
        for a, b in zip(later, whole[k - 1:]):
            assert_same(a, b, f"{viewer} from {k}, step {a.step}")
    assert list(getattr(clv, f"{viewer}_steps")(clip, start=len(whole) + 1)) == []
    two = list(getattr(clv, f"{viewer}_steps")(clip, steps=2, start=3))
    assert [s.step for s in two] == [3, 4]


# One step asked again and again on one video, each setting turned in
# turn: the detection's parts kept from the call before (the frames' corner
# measures, the steps' images) must give what a video opened afresh gives.
TURNED = [{}, {"quality_level": 0.02}, {"quality_level": 0.3, "min_distance": 3}, {"max_corners": 7},
          {"block_size": 5}, {"block_size": 5, "quality_level": 0.02}, {"use_harris": True},
          {"use_harris": True, "detector_k": 0.04}, {"use_harris": True, "detector_k": 0.04, "quality_level": 0.02},
          {"carry_bound": False}, {"harris_threshold": 0.001}, {}]


def test_a_step_asked_again_with_each_setting_turned_is_the_fresh_videos_step(clip):
    with clv.open(clip) as v:
        for k in (2, 5):
            for settings in TURNED:
                with clv.open(clip) as fresh:
                    expected = fresh.pelmar_step(k, **settings)
                assert_same(v.pelmar_step(k, **settings), expected, f"step {k} with {settings}")


# The counts a pair carries on depend on the bound on corners: the same
# steps asked at a low bound and then at the default, or the other way
# round, on one video, are each the whole run's at their own bound (the
# run from the start through the iterator, which keeps no counts).
@pytest.mark.parametrize("bounds", [(20, None), (None, 20)])
def test_the_counts_carried_into_a_step_are_those_of_its_own_bound(bounds, clip):
    asked = [{} if bound is None else {"max_corners": bound} for bound in bounds]
    whole = [list(clv.pelmar_steps(clip, **settings)) for settings in asked]
    last = len(whole[0])
    assert [len(s.corners1) for s in whole[0]] != [len(s.corners1) for s in whole[1]], "the bound changes nothing here"
    with clv.open(clip) as v:
        for settings, steps in zip(asked, whole):
            for k in (last, 2, (last + 1) // 2):
                assert_same(v.pelmar_step(k, **settings), steps[k - 1], f"step {k} with {settings}, after {asked}")


# The counts counted ahead, a few pairs at a time (as the explorer counts
# them, in the background) while steps are asked from another thread at the
# same time, near and far, before and past the pairs counted: every step is
# the whole run's, as a step that counts on demand gives it.
@pytest.mark.parametrize("settings", [{}, {"max_corners": 20}, {"quality_level": 0.05, "block_size": 5}])
@pytest.mark.parametrize("pairs_at_a_time", [1, 3])
def test_counts_counted_ahead_while_steps_are_asked_give_the_whole_runs_steps(settings, pairs_at_a_time, clip):
    whole = whole_run("pelmar", clip, settings)
    last = len(whole)
    with clv.open(clip) as v:
        ahead_errors = []

        def count_ahead():
            try:
                counted, ended = 0, False
                while not ended:
                    counted, ended = v._count_pelmar_ahead(counted + pairs_at_a_time, **settings)
                assert counted == last, (counted, last)
            except Exception as error:  # told to the test's own thread
                ahead_errors.append(error)

        counter = threading.Thread(target=count_ahead)
        counter.start()
        for k in [last, 2, (last + 1) // 2, 1, last - 1]:
            assert_same(v.pelmar_step(k, **settings), whole[k - 1], f"step {k} with {settings}, counted ahead")
        counter.join()
        assert ahead_errors == []
        assert v._count_pelmar_ahead(last + 5, **settings) == (last, True)
        for k in range(1, last + 1):
            assert_same(v.pelmar_step(k, **settings), whole[k - 1], f"step {k} with {settings}, once counted")


@pytest.mark.parametrize("call", [
    lambda v: v.sudrik_step(0),
    lambda v: v.pelmar_step(-3),
    lambda v: v.pelmar_step(1, max_corners=0),
    lambda v: v.sudrik_step(1, angles=200),
])
def test_bad_steps_and_settings_are_value_errors(call, clip):
    with clv.open(clip) as v:
        with pytest.raises(ValueError):
            call(v)


@pytest.mark.parametrize("call", [
    lambda v: v.sudrik_step(1.5),
    lambda v: v.pelmar_step(1, no_such_setting=1),
    lambda v: v.sudrik_step(1, canny_high="high"),
])
def test_wrong_types_and_names_are_type_errors(call, clip):
    with clv.open(clip) as v:
        with pytest.raises(TypeError):
            call(v)


def test_a_closed_video_refuses_and_an_unreadable_one_does_not_open(clip, tmp_path):
    v = clv.open(clip)
    assert v.frames() == FRAMES
    v.close()
    for call in (lambda: v.sudrik_step(1), lambda: v.steps("sudrik"), v.frame_size):
        with pytest.raises(ValueError, match="closed"):
            call()
    assert repr(v) == f"<Video {clip!r}: closed>"
    missing = tmp_path / "missing.mp4"
    with pytest.raises(OSError, match="cannot read"):
        clv.open(missing)
    with pytest.raises(ValueError):
        list(clv.sudrik_steps(clip, start=0))


@pytest.mark.parametrize("frames", [1, 2, 3, 6, FRAMES])
def test_a_video_says_how_many_steps_each_viewer_has(frames, clip, tmp_path):
    video = clip if frames == FRAMES else make_scene(tmp_path / "clip.mp4", 160, 120, frames)
    with clv.open(video) as v:
        steps = {viewer: len(list(getattr(clv, f"{viewer}_steps")(video))) for viewer in ("pelmar", "sudrik")}
        assert {viewer: v.steps(viewer) for viewer in steps} == steps, frames
        assert v.frame_size() == (160, 120)
        plural = "" if frames == 1 else "s"
        assert repr(v) == (f"<Video {video!r}: {frames} frame{plural}, {steps['pelmar']} pelmar step"
                           f"{'' if steps['pelmar'] == 1 else 's'}, {steps['sudrik']} sudrik step{plural}>")
        with pytest.raises(ValueError, match="viewer must be 'pelmar' or 'sudrik', not 'lines'"):
            v.steps("lines")


def test_a_video_whose_timestamps_cannot_number_its_frames_says_why_it_cannot_count_its_steps(tmp_path):
    """Two transport streams joined byte for byte: the second's packets go
    back in time (where the demuxer does not mark the packet where they meet
    corrupt). frames() counts them by decoding, and steps() answers from
    then on."""
    joined = tmp_path / "joined.ts"
    joined.write_bytes(b"".join(Path(make_scene(tmp_path / f"{n}.ts", 160, 120, n)).read_bytes() for n in (7, 5)))
    with clv.open(joined) as v:
        with pytest.raises(ValueError) as raised:
            v.steps("sudrik")
        said = re.fullmatch(rf"steps\(\): the steps of {re.escape(str(joined))} are not known without decoding it: "
                            r"(its packets' timestamps cannot number its frames \((.*)\)); "
                            r"frames\(\) counts them by decoding it", str(raised.value))
        assert said and said[2] in ("its decoding times go back", "a packet is marked corrupt"), str(raised.value)
        why = said[1]
        assert repr(v) == f"<Video {str(joined)!r}: steps not known without decoding it: {why}>"
        assert v.frames() == 12
        assert v.steps("sudrik") == len(list(clv.sudrik_steps(joined))) == 12
        assert v.steps("pelmar") == len(list(clv.pelmar_steps(joined)))


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_turning_the_detection_settings_over_and_over_holds_no_more_memory(tmp_path):
    # Each detection setting has counts of its own; a slider dragged over
    # quality_level makes a new one every few pixels. What they hold must
    # not grow with them (their working buffers once did: some 5 MB each at
    # this size, 20 MB at 1080p).
    video = make_scene(tmp_path / "wide.mp4", 960, 540, 12)
    with clv.open(video) as v:
        for i in range(5):
            v.pelmar_step(2, quality_level=0.01 + 0.001 * i)
        before = resident_bytes()
        for i in range(5, 45):
            v.pelmar_step(2, quality_level=0.01 + 0.001 * i)
        grown = resident_bytes() - before
    assert grown < 24 << 20, f"{grown >> 20} MiB more after 40 detection settings"


def step_of(name):
    """The step a picture file names ("video4-0012.png" gives 12), or None."""
    stem = name.rsplit(".", 1)[0]
    number = stem.rsplit("-", 1)[-1]
    return int(number) if name.endswith(".png") and number.isdigit() else None


@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
@pytest.mark.parametrize("first, count", [(1, 2), (3, 2), (5, None), (6, 1)])
def test_an_export_from_k_is_the_whole_exports_steps_from_k(viewer, first, count, clip, tmp_path):
    whole = folder_bytes(run_export(viewer, clip, tmp_path / "whole"))
    options = ["--from", str(first)] + (["--steps", str(count)] if count else [])
    part = folder_bytes(run_export(viewer, clip, tmp_path / "part", *options))
    last = max(step_of(n) or 0 for n in whole)
    wanted = range(first, last + 1 if count is None else min(last, first + count - 1) + 1)
    pictures = {n for n in whole if step_of(n) in wanted}
    assert {n for n in part if step_of(n)} == pictures
    for name in pictures:
        assert part[name] == whole[name], name
    for table in [n for n in whole if n.endswith(".csv")]:
        rows = lambda text: text.decode().splitlines()
        header, *whole_rows = rows(whole[table])
        expected = [header] + [r for r in whole_rows if int(r.split(",")[0]) in wanted]
        assert rows(part[table]) == expected, table
    assert b'"first":%d' % first in part["run.js"]
