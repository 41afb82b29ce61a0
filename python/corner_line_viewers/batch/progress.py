"""The batch's progress line on a terminal: the steps expected of every
export, counted on the cluster first, and the steps worked as the tasks
report them."""

import sys
import threading
import uuid
from typing import Dict, List

from .task import expected_steps


class Progress:
    """The batch's progress line on standard error, rewritten in place: the
    steps worked across all exports against those expected, and the exports
    done. An export done counts the steps it wrote. Updated from Dask's
    thread as events come, and from the batch's as rows do."""

    def __init__(self, expected: Dict[int, int], what: str, stream):
        self._expected = dict(expected)
        self._worked: Dict[int, int] = {}
        self._done = set()
        self._what = what
        self._stream = stream
        self._lock = threading.Lock()
        self._width = 0

    def worked(self, index: int, steps: int) -> None:
        with self._lock:
            if index not in self._done:
                self._worked[index] = steps  # a task run again starts again
                self._show()

    def finished(self, index: int, steps: int) -> None:
        with self._lock:
            self._done.add(index)
            self._worked[index] = self._expected[index] = steps
            self._show()

    def clear(self) -> None:
        with self._lock:
            if self._width:
                self._stream.write("\r" + " " * self._width + "\r")
                self._stream.flush()
            self._width = 0

    def _show(self) -> None:
        line = (f"batch: {sum(self._worked.values())} of {sum(self._expected.values())} steps, "
                f"{len(self._done)} of {len(self._expected)} {self._what} done")
        self._stream.write("\r" + line.ljust(self._width))
        self._stream.flush()
        self._width = len(line)


def expected(client, args, inputs: List[str], per_video: int) -> Dict[int, int]:
    """The steps expected of each export (by its index: video by video, then
    combination), counted on the cluster, one task a video."""
    counts = client.gather(client.map(expected_steps, [args.viewer] * len(inputs), inputs,
                                      [args.steps] * len(inputs), [args.start] * len(inputs), pure=False,
                                      key=[f"count-{n}-{uuid.uuid4().hex}" for n in range(len(inputs))]))
    return {n * per_video + c: count for n, count in enumerate(counts) for c in range(per_video)}


def watch_progress(client, expected_of, what: str) -> tuple:
    """The progress line of the exports, where standard error is a terminal:
    (the line, the topic their tasks report to), expected_of() giving the
    steps expected of each; (None, None) elsewhere, where nothing is
    counted."""
    if not sys.stderr.isatty():
        return None, None
    shown = Progress(expected_of(), what, sys.stderr)
    topic = f"batch-progress-{uuid.uuid4().hex}"  # this run's own on a shared scheduler
    client.subscribe_topic(topic, lambda event: shown.worked(*event[1]))
    return shown, topic
