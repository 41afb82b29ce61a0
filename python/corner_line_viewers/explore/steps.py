"""The explorer's steps: one work thread over the package's Video object,
where only the latest request is worked, the pictures of each result
encoded as PNG, and a small cache of the last few results' pictures."""

import collections
import concurrent.futures
import itertools
import threading

from .. import _native

# Results whose pictures stay served: the page shows two at once (A and B
# compared) and may still be loading the one before.
RECENT_RESULTS = 6
# Pictures of a step encoded at once (the encoder releases the GIL).
ENCODE_THREADS = 4


class Overtaken(Exception):
    """A request given up because a newer one came before its work began."""


class PastTheEnd(Exception):
    """A step past the video's end; the text says where the run ends."""


def _rows(array):
    """A structured array as plain lists, one per row, for JSON."""
    return [list(row) for row in array.tolist()]


def step_answer(viewer, step):
    """A step's findings as JSON values, without its pictures."""
    if viewer == "pelmar":
        return {"step": step.step, "frames": list(step.frames),
                "counts": {"corners1": len(step.corners1), "corners2": len(step.corners2),
                           "matches": len(step.matches)},
                "corners1": step.corners1.tolist(), "corners2": step.corners2.tolist(),
                "matches": _rows(step.matches)}
    lines = [[int(row["distance"]), int(row["angle"]), int(row["votes"])] for row in step.lines]
    return {"step": step.step, "frames": [step.frame],
            "counts": {"edge_pixels": step.edge_pixels, "lines": len(step.lines)}, "lines": lines}


def step_pictures(viewer, step, settings, pool):
    """Every picture the export writes for the step, as PNG bytes by name."""
    jobs = {name: pool.submit(_native.window_png, image) for name, image in step.windows.items()}
    if viewer == "sudrik":
        threshold = settings.get("vote_threshold", _native.vote_threshold)
        jobs["votes"] = pool.submit(_native.votes_png, step.votes, threshold)
    return {name: job.result() for name, job in jobs.items()}


class PictureCache:
    """The pictures of the last RECENT_RESULTS results, by result id."""

    def __init__(self):
        self._lock = threading.Lock()
        self._results = collections.OrderedDict()

    def put(self, result_id, pictures):
        with self._lock:
            self._results[result_id] = pictures
            while len(self._results) > RECENT_RESULTS:
                self._results.popitem(last=False)

    def get(self, result_id, name):
        """The PNG bytes, or None where the result is gone or has no such picture."""
        with self._lock:
            return self._results.get(result_id, {}).get(name)


class StepWorker:
    """Works the steps asked for on one thread. A single slot holds the
    request waiting for it: a newer request takes the slot, and the one it
    replaces is answered Overtaken at once. The video object keeps its last
    few decoded frames only, so memory stays bounded however long the video."""

    def __init__(self, viewer, video, cache):
        self._viewer = viewer
        self._video = video
        self._cache = cache
        self._ids = itertools.count(1)
        self._pool = concurrent.futures.ThreadPoolExecutor(ENCODE_THREADS, thread_name_prefix="explore-png")
        self._ready = threading.Condition()
        self._pending = None  # (step, settings, future) waiting for the thread
        self._stopping = False
        self._thread = threading.Thread(target=self._run, name="explore-steps", daemon=True)
        self._thread.start()

    def submit(self, step, settings):
        """A concurrent future of the answer (a dict), or of Overtaken,
        PastTheEnd or ValueError/TypeError for a bad setting."""
        future = concurrent.futures.Future()
        with self._ready:
            if self._stopping:
                future.set_exception(Overtaken())
                return future
            replaced, self._pending = self._pending, (step, settings, future)
            self._ready.notify()
        if replaced is not None:
            replaced[2].set_exception(Overtaken())
        return future

    def forget(self, future):
        """Drops a request whose client went away, where it still waits."""
        with self._ready:
            if self._pending is None or self._pending[2] is not future:
                return
            self._pending = None
        future.set_exception(Overtaken())

    def stop(self, wait_seconds):
        """Ends the thread after the step it works; True where it ended in time."""
        with self._ready:
            self._stopping = True
            pending, self._pending = self._pending, None
            self._ready.notify()
        if pending is not None:
            pending[2].set_exception(Overtaken())
        self._thread.join(wait_seconds)
        self._pool.shutdown(wait=False)
        return not self._thread.is_alive()

    def _run(self):
        while True:
            with self._ready:
                while self._pending is None and not self._stopping:
                    self._ready.wait()
                if self._stopping:
                    return
                (step, settings, future), self._pending = self._pending, None
            if not future.set_running_or_notify_cancel():
                continue
            try:
                future.set_result(self._work(step, settings))
            except BaseException as error:  # handed to the request that asked
                future.set_exception(error)

    def _work(self, k, settings):
        work = self._video.pelmar_step if self._viewer == "pelmar" else self._video.sudrik_step
        try:
            step = work(k, **settings)
        except IndexError as error:
            raise PastTheEnd(str(error)) from None
        pictures = step_pictures(self._viewer, step, settings, self._pool)
        result_id = next(self._ids)
        self._cache.put(result_id, pictures)
        answer = step_answer(self._viewer, step)
        answer["pictures"] = {name: f"/api/picture/{result_id}/{name}.png" for name in pictures}
        return answer
