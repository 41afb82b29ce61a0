"""The plots' pass: the package's iterator over the whole video at one set
of settings, on a thread, gathering the columns the export's page plots
(its steps.csv), restarted when the settings asked for change."""

import contextlib
import threading
import time

from .. import pelmar_steps, sudrik_steps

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


# The plot the pass draws beside those of the export's page, in the page's
# words: the counts each pair carries on.
PASS_PLOTS = {"pelmar": [{"title": "Corners carried on", "series": ["carried1", "carried2"], "counts": "corners",
                          "note": ""}],
              "sudrik": []}


def _carried(bound, found):
    """The corner count a pair carries on, given the one carried into it (0:
    none) and the corners found in it, as the corner viewer carries it."""
    return found if bound == 0 else min(bound, found)


class _Pass:
    """One pass over the video; its figures grow as its steps come."""

    def __init__(self, viewer, video, settings, total, opened, first):
        self.settings = settings
        self.total = total
        self.done = 0
        self.error = None
        self.figures = {"pelmar": {"step": [], "frame1": [], "frame2": [], "corners1": [], "corners2": [],
                                   "matches": [], "carried1": [], "carried2": []},
                        "sudrik": {"step": [], "frame": [], "edge_pixels": [], "lines": []}}[viewer]
        self._lock = threading.Lock()
        self._viewer = viewer
        self._steps = None
        self._closed = False
        self._opened = opened
        self._first = first
        self._thread = threading.Thread(target=self._run, args=(video,), name="explore-plots", daemon=True)
        self._thread.start()

    def _row(self, step):
        if self._viewer == "sudrik":
            return {"step": step.step, "frame": step.frame, "edge_pixels": step.edge_pixels, "lines": len(step.lines)}
        figures = self.figures
        bounds = (figures["carried1"][-1], figures["carried2"][-1]) if figures["step"] else (0, 0)
        found = (len(step.corners1), len(step.corners2))
        return {"step": step.step, "frame1": step.frames[0], "frame2": step.frames[1], "corners1": found[0],
                "corners2": found[1], "matches": len(step.matches), "carried1": _carried(bounds[0], found[0]),
                "carried2": _carried(bounds[1], found[1])}

    def _run(self, video):
        make = pelmar_steps if self._viewer == "pelmar" else sudrik_steps
        try:
            # Opening works the first step: it waits its turn too.
            if not self._first.wait_idle(lambda: self._closed):
                return
            with self._lock:
                if self._closed:
                    return
                self._steps = make(video, **self.settings)
            for step in self._steps:
                if not self._first.wait_idle(lambda: self._closed):
                    return
                if self._viewer == "pelmar":
                    # The counts this pass finds are the ones a step reached
                    # directly carries in: kept, a jump past the first pairs
                    # counts nothing again.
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
    """The one pass kept: asked for at other settings, the old one is stopped
    and a new one started from the first step."""

    def __init__(self, viewer, video, total, opened, first):
        """video: the video's path; opened: the explorer's Video of it, told
        the corner viewer's counts as the pass finds them; first: the
        StepsFirst the steps' worker holds while it works a step."""
        self._viewer = viewer
        self._video = video
        self._opened = opened
        self._first = first
        self._total = total
        self._lock = threading.Lock()
        self._pass = None
        self._stopped = False

    def state(self, settings):
        """{"done", "total", "figures", ...} of the pass at these (checked)
        settings; once stopped, no pass is started again."""
        with self._lock:
            if self._stopped:
                return {"done": 0, "total": self._total, "finished": True, "error": "the explorer is stopping",
                        "figures": {}}
            if self._pass is None or self._pass.settings != settings:
                if self._pass is not None:
                    self._pass.close()
                self._pass = _Pass(self._viewer, self._video, settings, self._total, self._opened, self._first)
            current = self._pass
        return current.state()

    def stop(self, wait_seconds):
        with self._lock:
            self._stopped = True
            current, self._pass = self._pass, None
        return current is None or current.close(wait_seconds)

