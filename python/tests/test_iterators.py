"""The iterators as a caller meets them: arrays that outlive the iterator,
leaving early, two at once in two threads, Ctrl-C, and every refusal."""

import os
import signal
import threading
import time
import warnings

import numpy as np
import pytest

import corner_line_viewers as clv

VIEWERS = ["pelmar", "sudrik"]


def steps_of(viewer):
    return getattr(clv, f"{viewer}_steps")


def arrays_of(step):
    found = dict(step.windows)
    for name in ("corners1", "corners2", "matches", "votes", "lines"):
        if hasattr(step, name):
            found[name] = getattr(step, name)
    return found


def same_steps(a, b):
    return len(a) == len(b) and all(
        x.step == y.step and all(np.array_equal(arrays_of(x)[n], arrays_of(y)[n]) for n in arrays_of(x))
        for x, y in zip(a, b))


@pytest.mark.parametrize("viewer", VIEWERS)
def test_every_array_is_the_callers_own_after_the_iterator_moves_on(viewer, scenes):
    kept = list(steps_of(viewer)(scenes["plain"]))
    for step in kept:
        for name, array in arrays_of(step).items():
            assert array.flags.owndata or array.base is not None and array.base.flags.owndata, (step.step, name)
            assert array.flags.writeable, (step.step, name)
    again = list(steps_of(viewer)(scenes["plain"]))
    assert same_steps(kept, again), "later steps wrote over earlier arrays"
    # Writing into one step's arrays changes no other.
    kept[0].windows[next(iter(kept[0].windows))][...] = 0
    assert same_steps(kept[1:], again[1:])


def is_open(path):
    """Whether this process holds the file open: a pipeline holds its video
    from opening to closing, and closes it only once its threads are done."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == os.path.realpath(path):
                return True
        except OSError:
            pass  # a descriptor closed while being looked at
    return False


@pytest.mark.parametrize("viewer", VIEWERS)
def test_leaving_early_stops_the_worker(viewer, long_scene):
    started = time.monotonic()
    steps = steps_of(viewer)(long_scene)
    first = next(steps)
    assert is_open(long_scene)
    steps.close()
    assert not is_open(long_scene), "close() left the worker and the video"
    assert time.monotonic() - started < 10
    with pytest.raises(StopIteration):
        next(steps)
    assert first.step == 1
    # A loop left with break, and a with block, end the same way.
    for step in steps_of(viewer)(long_scene):
        break
    assert not is_open(long_scene), "leaving the loop left the worker and the video"
    with steps_of(viewer)(long_scene) as inside:
        next(inside)
    assert not is_open(long_scene), "leaving the with block left the worker and the video"
    with pytest.raises(StopIteration):
        next(inside)


@pytest.mark.parametrize("viewer", VIEWERS)
def test_two_iterators_in_two_threads_give_what_each_gives_alone(viewer, scenes):
    alone = {name: list(steps_of(viewer)(video)) for name, video in scenes.items()}
    together = {}

    def walk(name):
        together[name] = list(steps_of(viewer)(scenes[name]))

    threads = [threading.Thread(target=walk, args=(name,)) for name in scenes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name in scenes:
        assert same_steps(together[name], alone[name]), (viewer, name)


def test_ctrl_c_reaches_python_within_a_step(slow_scene):
    # The first step of a 4K video (opening, decoding, detecting) takes a
    # good part of a second; Ctrl-C while it is awaited must not wait for it.
    started = time.monotonic()
    clv.pelmar_steps(slow_scene).close()
    first_step = time.monotonic() - started
    signal_at = []

    def interrupt():
        signal_at.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.01, interrupt)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        clv.pelmar_steps(slow_scene)
    latency = time.monotonic() - signal_at[0]
    timer.join()
    assert latency < first_step, f"{latency:.3f} s after the signal, a first step taking {first_step:.3f} s"
    # And in the loop, between steps.
    steps = clv.pelmar_steps(slow_scene)
    timer = threading.Timer(0.01, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in steps:
            pass
    timer.join()
    steps.close()


@pytest.mark.parametrize("viewer", VIEWERS)
@pytest.mark.parametrize("name", ["missing.mp4", "page.mp4", "a folder"])
def test_a_video_that_cannot_be_read_raises_oserror_with_the_exports_message(viewer, name, tmp_path):
    path = tmp_path / name
    if name == "page.mp4":
        path.write_text("<!DOCTYPE html><html><body>404</body></html>\n")
    elif name == "a folder":
        path.mkdir()
    with pytest.raises(OSError) as raised:
        steps_of(viewer)(path)
    assert str(raised.value) == f"viewer-export: cannot read {path}"


@pytest.mark.parametrize("viewer", VIEWERS)
@pytest.mark.parametrize("steps, error", [(0, ValueError), (-3, ValueError), ("3", TypeError), (2.5, TypeError),
                                          (True, TypeError)])
def test_a_bound_that_is_not_a_whole_number_of_at_least_one_is_refused(viewer, steps, error, scenes):
    with pytest.raises(error, match="steps must be a whole number of at least 1"):
        steps_of(viewer)(scenes["plain"], steps=steps)


def test_numpys_integers_bound_the_steps_too(scenes):
    assert [s.step for s in clv.sudrik_steps(scenes["plain"], steps=np.int64(2))] == [1, 2]


def test_the_package_says_its_version_and_explains_itself():
    assert clv.__version__.count(".") == 2
    for name in clv.__all__:
        assert getattr(clv, name).__doc__, name
    assert "numpy" in clv.__doc__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert clv.VOTE_TABLE_SHAPE == (135, 800)
