"""The plots' pass: the package's iterator over the whole video at one set
of settings, on a thread, gathering the columns the export's page plots
(its steps.csv, then the steps' measures, as its measures.csv), restarted
when the settings asked for change."""

import contextlib
import threading
import time

from .. import _native, _viewer_function
from .steps import measure_values, step_figures

# How often a pass held back for a step looks whether it was stopped.
HELD_LOOK_SECONDS = 0.1
# How long after a step the pass waits before it goes on: a drag or a run of
# jumps asks the next step within this, and the page is still fetching and
# decoding the last one's pictures.
QUIET_SECONDS = 0.5


class StepsFirst:
    """Steps asked for go before the plots: while one is worked, and for
    QUIET_SECONDS after, the pass opens no video and takes no next step from
    its iterator (whose workers then stop once the few steps they work ahead
    are done), so that a drag or a run of jumps gets the processors rather
    than sharing them with the pass."""

    def __init__(self):
        self._changed = threading.Condition()
        self._working = 0
        self._ended = -QUIET_SECONDS  # when the last step was done, by time.monotonic()

    @contextlib.contextmanager
    def working(self):
        with self._changed:
            self._working += 1
        try:
            yield
        finally:
            with self._changed:
                self._working -= 1
                self._ended = time.monotonic()
                self._changed.notify_all()

    def wait_idle(self, stopped):
        """Returns once no step is worked and none was for QUIET_SECONDS;
        False where stopped() came first."""
        with self._changed:
            while True:
                if stopped():
                    return False
                rest = HELD_LOOK_SECONDS if self._working else self._ended + QUIET_SECONDS - time.monotonic()
                if rest <= 0:
                    return True
                self._changed.wait(min(rest, HELD_LOOK_SECONDS))


# What the pass plots beside the export page's plots, for a viewer that carries
# a bound from step to step, in the page's words: the counts each frame of a
# step carries on (from its counts of corners1 and corners2).
CARRIED = {"carried1": "corners1", "carried2": "corners2"}
CARRIED_PLOT = {"title": "Corners carried on", "series": list(CARRIED), "counts": "corners", "note": ""}


def _facts(viewer):
    return _native.viewers()[viewer]


def pass_plots(viewer):
    """The plots the pass draws beside those of the export's page."""
    return [dict(CARRIED_PLOT)] if _facts(viewer)["carries"] else []


def _columns(viewer):
    """The columns of a pass's figures: steps.csv's, the measures, then the
    counts carried on where the viewer carries them."""
    facts = _facts(viewer)
    steps_table = next(t for t in facts["tables"] if t["file"] == facts["steps_table"])
    return steps_table["columns"] + measure_names(viewer) + (list(CARRIED) if facts["carries"] else [])


def measure_names(viewer):
    """The viewer's measures, in its home's order (measures.csv's)."""
    return [measure["name"] for measure in _facts(viewer)["measures"]]


def empty_figures(viewer):
    """The columns of a pass's figures, each empty."""
    return {column: [] for column in _columns(viewer)}


class _Pass:
    """One pass over the video; its figures grow as its steps come."""

    def __init__(self, viewer, video, settings, total, opened, first, check):
        """check: called before the pass opens the video and after each
        step, raising where the video is no longer the one opened."""
        self.settings = settings
        self.total = total
        self.done = 0
        self.error = None
        self.figures = empty_figures(viewer)
        self._check = check
        self._lock = threading.Lock()
        self._viewer = viewer
        self._carries = _facts(viewer)["carries"]
        self._steps = None
        self._closed = False
        self._opened = opened
        self._first = first
        self._thread = threading.Thread(target=self._run, args=(video,), name="explore-plots", daemon=True)
        self._thread.start()

    def _row(self, step):
        """The step's line of steps.csv, its measures, and the counts it
        carries on: each from the one carried into it (none before the first
        step) and what it found, by the viewer's own rule."""
        frames, counts = step_figures(self._viewer, step)
        row = dict(zip(self.figures, [step.step, *frames, *counts.values()]))
        row.update(measure_values(step.measures))
        if self._carries:
            for carried, found in CARRIED.items():
                bound = self.figures[carried][-1] if self.figures["step"] else 0
                row[carried] = _native.carried_count(self._viewer, bound, row[found])
        return row

    def _run(self, video):
        make = _viewer_function(self._viewer, "steps")
        try:
            # Opening works the first step: it waits its turn too.
            if not self._first.wait_idle(lambda: self._closed):
                return
            with self._lock:
                if self._closed:
                    return
                self._check()
                self._steps = make(video, **self.settings)
            for step in self._steps:
                self._check()
                if not self._first.wait_idle(lambda: self._closed):
                    return
                if self._carries:
                    # The counts this pass finds are the ones a step reached
                    # directly carries in: once they are kept, a jump past the
                    # first pairs counts nothing again.
                    self._opened._learn_pelmar_counts(step, **self.settings)
                row = self._row(step)
                with self._lock:
                    for name, value in row.items():
                        self.figures[name].append(value)
                    self.done += 1
        except Exception as error:  # shown on the page, the server goes on
            self.error = str(error)
        finally:
            with self._lock:
                self.total = self.done if self.error is None else self.total

    def state(self):
        with self._lock:
            finished = not self._thread.is_alive()
            return {"done": self.done, "total": self.total, "finished": finished, "error": self.error,
                    "figures": {name: list(values) for name, values in self.figures.items()}}

    def close(self, wait_seconds=None):
        with self._lock:
            self._closed = True
            steps = self._steps
        if steps is not None:
            steps.close()
        self._thread.join(wait_seconds)
        return not self._thread.is_alive()


class PlotPass:
    """The one pass kept. When a pass at other settings is asked for, the
    old one is stopped and a new one started from the first step, on a
    thread of its own, so that no request waits for the old pass's step (nor
    does a stop wait behind requests)."""

    def __init__(self, viewer, video, total, opened, first, video_file=None):
        """video: the video's path; opened: the explorer's Video of it, which
        is told the corner viewer's counts as the pass finds them; first: the
        StepsFirst the steps' worker holds while it works a step;
        video_file: the VideoFile checked before and during each pass, or
        None."""
        self._viewer = viewer
        self._video = video
        self._opened = opened
        self._first = first
        self._total = total
        self._check = video_file.check if video_file is not None else lambda: None
        self._changed = threading.Condition()
        self._pass = None
        self._wanted = None  # the settings last asked for
        self._stopped = False
        self._thread = threading.Thread(target=self._keep, name="explore-plots-restart", daemon=True)
        self._thread.start()

    def state(self, settings):
        """{"done", "total", "figures", ...} of the pass at these (checked)
        settings, answered at once: for settings asked for anew, a pass not
        begun yet. Once stopped, no pass is started again. VideoChanged (see
        video_file.py) where a new pass could not read the video opened."""
        with self._changed:
            if self._stopped:
                return {"done": 0, "total": self._total, "finished": True, "error": "the explorer is stopping",
                        "figures": {}}
            current = self._pass
            if current is None or current.settings != settings:
                self._check()
                self._wanted = settings
                self._changed.notify_all()
                return {"done": 0, "total": self._total, "finished": False, "error": None,
                        "figures": empty_figures(self._viewer)}
        return current.state()

    def _keep(self):
        """The passes' one keeper: each time other settings are wanted, the
        old pass is closed (which waits for its step) and the pass of the
        settings wanted by then started."""
        while True:
            with self._changed:
                while not self._stopped and (self._wanted is None or
                                             (self._pass is not None and self._pass.settings == self._wanted)):
                    self._changed.wait()
                if self._stopped:
                    return
                old, self._pass = self._pass, None
            if old is not None:
                old.close()
            with self._changed:
                if self._stopped:
                    return
                self._pass = _Pass(self._viewer, self._video, self._wanted, self._total, self._opened, self._first,
                                   self._check)

    def stop(self, wait_seconds):
        """Stops the keeper and the pass; True where both ended in time."""
        with self._changed:
            self._stopped = True
            self._changed.notify_all()
        self._thread.join(wait_seconds)
        with self._changed:
            current, self._pass = self._pass, None
        ended = current is None or current.close(wait_seconds)
        return ended and not self._thread.is_alive()
