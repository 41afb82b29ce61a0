"""The iterators as a caller meets them: arrays that outlive the iterator,
leaving early, two at once in two threads, one shared by threads and closed
from another, videos too short for a step, Ctrl-C, a step that fails, and
every refusal."""

import hashlib
import json
import os
import signal
import threading
import time
import warnings

import numpy as np
import pytest

import corner_line_viewers as clv
from conftest import read_csv, run_export, run_python

VIEWERS = ["pelmar", "sudrik"]
# Rounds of each race between threads: each round opens the video anew, so
# that the threads meet at other moments of the steps.
ROUNDS = 12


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
    # Started inside the block: a signal that lands before it would escape.
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        clv.pelmar_steps(slow_scene)
    latency = time.monotonic() - signal_at[0]
    timer.join()
    assert latency < first_step, f"{latency:.3f} s after the signal, a first step taking {first_step:.3f} s"
    # And in the loop, between steps.
    steps = clv.pelmar_steps(slow_scene)
    timer = threading.Timer(0.01, lambda: os.kill(os.getpid(), signal.SIGINT))
    with pytest.raises(KeyboardInterrupt):
        timer.start()
        for _ in steps:
            pass
    timer.join()
    steps.close()


@pytest.mark.parametrize("viewer", VIEWERS)
@pytest.mark.parametrize("name", ["missing.mp4", "page.mp4", "a folder"])
def test_a_video_that_cannot_be_read_raises_oserror_naming_the_function(viewer, name, tmp_path):
    path = tmp_path / name
    if name == "page.mp4":
        path.write_text("<!DOCTYPE html><html><body>404</body></html>\n")
    elif name == "a folder":
        path.mkdir()
    with pytest.raises(OSError) as raised:
        steps_of(viewer)(path)
    reason = ": it is a folder, not a video" if name == "a folder" else ""
    assert str(raised.value) == f"{viewer}_steps: cannot read {path}{reason}"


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


def digest(step):
    """What a step holds, in a few bytes: to set a step taken by one thread
    beside the same step taken alone."""
    h = hashlib.sha256()
    for name, array in sorted(arrays_of(step).items()):
        h.update(name.encode())
        # A table field by field: the bytes between the fields are no value.
        for column in [array[f] for f in array.dtype.names] if array.dtype.names else [array]:
            h.update(np.ascontiguousarray(column).tobytes())
    return h.hexdigest()


def walk_in_threads(shared, threads, started=None):
    """Every thread loops over the one iterator; returns what each took
    (step number and digest, in its order) and what each raised."""
    taken = [[] for _ in range(threads)]
    raised = []
    gate = threading.Barrier(threads)

    def walk(mine):
        try:
            gate.wait()
            for step in shared:
                mine.append((step.step, digest(step)))
                if started is not None:
                    started.set()
        except Exception as failure:  # pylint: disable=broad-except
            raised.append(failure)

    workers = [threading.Thread(target=walk, args=(mine,)) for mine in taken]
    return workers, taken, raised


def finish(workers):
    for t in workers:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in workers), "a thread never came back from the iterator"


@pytest.mark.parametrize("viewer", VIEWERS)
@pytest.mark.parametrize("threads", [2, 3, 8])
def test_one_iterator_shared_by_threads_gives_each_step_once_in_order(viewer, threads, scenes):
    alone = [(s.step, digest(s)) for s in steps_of(viewer)(scenes["plain"])]
    for round_ in range(ROUNDS):
        workers, taken, raised = walk_in_threads(steps_of(viewer)(scenes["plain"]), threads)
        for t in workers:
            t.start()
        finish(workers)
        where = f"{viewer}, {threads} threads, round {round_}"
        assert not raised, (where, raised)
        for mine in taken:
            assert [k for k, _ in mine] == sorted(k for k, _ in mine), where
        assert sorted(step for mine in taken for step in mine) == alone, where


@pytest.mark.parametrize("viewer", VIEWERS)
@pytest.mark.parametrize("threads", [1, 2, 6])
def test_close_from_another_thread_ends_every_loop_after_the_step_being_copied(viewer, threads, long_scene):
    alone = dict((s.step, digest(s)) for s in steps_of(viewer)(long_scene))
    for round_ in range(ROUNDS):
        started = threading.Event()
        shared = steps_of(viewer)(long_scene)
        workers, taken, raised = walk_in_threads(shared, threads, started)
        for t in workers:
            t.start()
        assert started.wait(timeout=120)
        # Closing at other moments of a step: while a worker works it,
        # while a loop waits for it, while its arrays are copied out.
        time.sleep(0.002 * round_)
        shared.close()
        finish(workers)
        where = f"{viewer}, {threads} threads, round {round_}"
        assert not raised, (where, raised)
        assert not is_open(long_scene), where
        got = [step for mine in taken for step in mine]
        assert len({k for k, _ in got}) == len(got), where
        for k, d in got:
            assert alone[k] == d, f"{where}: step {k} is not the step worked alone"
        with pytest.raises(StopIteration):
            next(shared)


@pytest.mark.parametrize("viewer", VIEWERS)
@pytest.mark.parametrize("video", ["1 frames", "2 frames", "3 frames", "still image"])
def test_a_video_too_short_for_a_step_ends_with_the_exports_steps(viewer, video, short_videos, tmp_path):
    path = short_videos[video]
    exported = len(read_csv(run_export(viewer, path, tmp_path / "out") / "steps.csv"))
    # In a process of its own: the fault was a wait that never ends.
    code = ("import sys, corner_line_viewers as clv\n"
            f"print(len(list(clv.{viewer}_steps(sys.argv[1]))))")
    run = run_python(code, path, timeout=60)
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) == exported, f"{viewer}, {video}"


@pytest.mark.parametrize("threads, error", [
    (0, ValueError), (-5, ValueError), (clv.MOST_THREADS + 1, ValueError), (100000, ValueError),
    (2**70, ValueError), (2.5, TypeError), ("4", TypeError), (None, TypeError), (True, TypeError)])
def test_set_threads_refuses_what_is_not_a_count_from_one_to_the_most(threads, error):
    before = clv._native.threads()
    with pytest.raises(error, match=f"threads must be a whole number from 1 to {clv.MOST_THREADS}"):
        clv.set_threads(threads)
    assert clv._native.threads() == before, "a refused count was set"


def test_set_threads_takes_every_count_from_one_to_the_most(scenes):
    before = clv._native.threads()
    try:
        for threads in (1, np.int32(3), clv.MOST_THREADS):
            clv.set_threads(threads)
            assert clv._native.threads() == threads
            assert len(list(clv.sudrik_steps(scenes["odd"], steps=2))) == 2
    finally:
        clv.set_threads(before)


# Under a memory limit, a frame that can be decoded but not worked. The
# child raises its limit step by step from below what the decoding needs
# (the video cannot be read) to what the whole step needs; between the two
# the step's work fails.
FAILING_STEP = """
import json, re, resource, sys
import corner_line_viewers as clv
clv.set_threads(1)  # no thread pool to start under the limit
path, viewer = sys.argv[1], sys.argv[2]
used = int(re.search(r"VmSize:\\s+(\\d+)", open("/proc/self/status").read()).group(1)) * 1024
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
seen = []
for extra in range(32, 4096, 32):
    resource.setrlimit(resource.RLIMIT_AS, (used + extra * 2**20, hard))
    try:
        seen.append(["steps", len(list(getattr(clv, viewer + "_steps")(path)))])
        break
    except Exception as failure:
        seen.append([type(failure).__name__, str(failure)])
print(json.dumps(seen))
"""


@pytest.fixture(scope="module")
def huge_still(tmp_path_factory):
    """A flat 4000 x 4000 picture: small as a file, big as frames."""
    from PIL import Image
    path = tmp_path_factory.mktemp("huge") / "huge.png"
    Image.new("RGB", (4000, 4000), (40, 90, 200)).save(path)
    return str(path)


def test_a_step_that_fails_raises_runtimeerror_naming_the_step_and_the_video(huge_still):
    # sudrik_steps' docstring: RuntimeError "cannot work step K of PATH: REASON".
    assert "RuntimeError \"cannot work step K of PATH: REASON\"" in " ".join(clv.sudrik_steps.__doc__.split())
    run = run_python(FAILING_STEP, huge_still, "sudrik", timeout=600)
    assert run.returncode == 0, run.stderr  # no crash, whatever the limit
    seen = json.loads(run.stdout)
    assert seen[-1] == ["steps", 1], seen
    failed = [message for kind, message in seen if kind == "RuntimeError"]
    assert failed, f"no limit made the step fail: {seen}"
    # Where the limit falls while the step's arrays are made for Python,
    # Python's own MemoryError, as any allocation of the interpreter gives.
    for kind, message in seen[:-1]:
        assert kind in ("OSError", "RuntimeError", "MemoryError"), seen
        if kind == "OSError":
            assert message == f"sudrik_steps: cannot read {huge_still}", seen
    for message in failed:
        prefix = f"cannot work step 1 of {huge_still}: "
        assert message.startswith(prefix) and message[len(prefix):].strip(), message


# The tests' preloaded library (CTest names it), which makes OpenCV's image
# allocations fail on the threads that work the steps, past a count of them
# on each thread. The child asks for a run's steps again and again, each
# time with one allocation more let through, so that the failure comes at
# each step in turn: the first (worked as the iterator is made), and every
# later one (worked ahead while the loop looks at the one before).
FAULT_LIBRARY = os.environ.get("FAULT_LIBRARY")
FAILING_LATER = """
import json, os, sys
import corner_line_viewers as clv
clv.set_threads(1)
path, viewer, attempts = sys.argv[1], sys.argv[2], int(sys.argv[3])
seen = []
for after in range(attempts):
    os.environ["FAULT_AFTER"] = str(after)
    given = 0
    try:
        for step in getattr(clv, viewer + "_steps")(path):
            given += 1
        seen.append([given, None, None])
    except Exception as failure:
        seen.append([given, type(failure).__name__, str(failure)])
print(json.dumps(seen))
"""


@pytest.mark.skipif(FAULT_LIBRARY is None, reason="needs the tests' fault library (FAULT_LIBRARY, set by CTest)")
@pytest.mark.parametrize("viewer", ["pelmar", "sudrik"])
def test_a_later_step_that_fails_raises_runtimeerror_naming_that_step(viewer, scenes):
    video = scenes["plain"]
    whole = len(list(getattr(clv, f"{viewer}_steps")(video)))
    run = run_python(FAILING_LATER, video, viewer, 150, timeout=300,
                     env={"LD_PRELOAD": FAULT_LIBRARY, "FAULT_CALL": "allocate", "FAULT_THREAD": "viewer-step"})
    assert run.returncode == 0, run.stderr  # no crash, wherever the step fails
    seen = json.loads(run.stdout)
    for given, kind, message in seen:
        # Never a run cut short without a word: all the steps, or the error
        # of the step after the last one given.
        if kind is None:
            assert given == whole, seen
            continue
        prefix = f"cannot work step {given + 1} of {video}: "
        assert kind == "RuntimeError" and message.startswith(prefix) and message[len(prefix):].strip(), seen
    failed_at = {given + 1 for given, kind, _ in seen if kind}
    assert failed_at == set(range(1, max(failed_at) + 1)) and max(failed_at) >= 2, f"the steps that failed: {failed_at}"
