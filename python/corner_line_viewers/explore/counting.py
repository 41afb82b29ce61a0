"""The corner viewer's carried counts counted ahead, from the moment the video
is opened: for the settings of the steps asked for (the latest first, the
one compared with it next), a few pairs at a time on a thread of its own,
from the furthest counted on to the end, so that a far jump, once they are
counted, costs what a near one does. For a new detection setting the step in
view counts the pairs before it as it is worked; the count goes on from there.

The counts are the video's own index (Video._count_pelmar_ahead: the same
counts a step counts on demand, one index for each detection), which the
plots' pass feeds too, so no pair is counted twice: whichever reaches a pair
first counts it, the other reads it. Like the plots' pass, the count waits
while a step is worked and for a moment after (plots.StepsFirst), and a step
that needs pairs the count has not reached waits at most for the pairs it is
counting (AHEAD_PAIRS)."""

import threading

from .. import _native

# Pairs counted at a time: the wait of a step that needs pairs past them.
AHEAD_PAIRS = 4
# Settings counted for: the step shown, and A beside it where two are compared.
KEPT_SETTINGS = 2


def _key(settings):
    return tuple(sorted(settings.items()))


class CountAhead:
    """Counts ahead for the settings wanted (want()); state() says how far."""

    def __init__(self, viewer, video, steps, first, check=None):
        """video: the explorer's Video; steps: the whole run's; first: the
        StepsFirst the steps' worker holds while it works a step; check:
        called before each count, raising where the video is no longer the
        one opened (video_file.py), or None."""
        self._video = video
        self._steps = steps
        self._first = first
        self._check = check or (lambda: None)
        self._changed = threading.Condition()
        self._wanted = []  # settings, the latest asked first
        self._counted = {}  # settings' key -> [pairs counted, whether counted to the run's end]
        self._stopped = False
        self._thread = None
        if _native.viewers()[viewer]["carries"] and steps > 0:
            self.want({})
            self._thread = threading.Thread(target=self._run, name="explore-counts", daemon=True)
            self._thread.start()

    def want(self, settings):
        """Counts for these (checked) settings first from now on."""
        if settings.get("carry_bound", True) is False:
            return  # counts nothing carried
        with self._changed:
            self._wanted = [settings] + [s for s in self._wanted if s != settings][:KEPT_SETTINGS - 1]
            self._counted.setdefault(_key(settings), [0, False])
            self._changed.notify_all()

    def state(self, settings):
        """{"counted", "pairs", "finished"}: the pairs counted ahead for these
        settings (as far as this count knows: a step or the plots' pass may
        have counted further), of the whole run's; None where the viewer
        carries no count or these settings carry none."""
        if self._thread is None or settings.get("carry_bound", True) is False:
            return None
        with self._changed:
            counted, finished = self._counted.get(_key(settings), [0, False])
        return {"counted": counted, "pairs": self._steps, "finished": finished}

    def _next(self):
        """The settings whose count goes on next, or None once stopped."""
        with self._changed:
            while not self._stopped:
                for settings in self._wanted:
                    if not self._counted[_key(settings)][1]:
                        return settings
                self._changed.wait()
            return None

    def _run(self):
        while True:
            settings = self._next()
            if settings is None or not self._first.wait_idle(lambda: self._stopped):
                return
            counted = self._counted[_key(settings)]
            try:
                self._check()
                pairs, ended = self._video._count_pelmar_ahead(min(self._steps, counted[0] + AHEAD_PAIRS),
                                                               **settings)
            except Exception:  # the video changed or cannot be read: its steps say so
                pairs, ended = self._steps, True
            with self._changed:
                counted[:] = [pairs, ended or pairs >= self._steps]

    def stop(self, wait_seconds):
        """Ends the count after the pairs it counts; True where it ended in time."""
        with self._changed:
            self._stopped = True
            self._changed.notify_all()
        if self._thread is None:
            return True
        self._thread.join(wait_seconds)
        return not self._thread.is_alive()
