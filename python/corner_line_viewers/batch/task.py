"""What runs in a worker: one export of a video at one combination of
settings, safe to run twice, with the worker's share of OpenCV threads and
memory and its steps reported as it goes; and the count of the steps an
export will work, for the progress line."""

import os
import shutil
import time
import uuid
from typing import Dict, List, Optional
from urllib.parse import urlparse

from .back_link import link_back
from .cluster import processors
from .folders import put_in_place
from .settings import Combination
from .summary import empty_row

PROGRESS_SECONDS = 0.5  # a task reports its steps worked at most this often
# Of a worker's memory limit, what its tasks' exports may use: Dask's nanny
# restarts a worker at 95 % of it, and the worker's own Python holds some.
EXPORT_SHARE_OF_WORKER = 0.75


def threads_here(threads_by_host: Dict[str, int]) -> int:
    """OpenCV threads for a task on this worker: the processors of its
    machine shared among the task slots of the workers there."""
    try:
        from distributed import get_worker

        worker = get_worker()
        host = urlparse(worker.address).hostname
        if host in threads_by_host:
            return threads_by_host[host]
        return max(1, processors() // max(1, getattr(worker, "nthreads", 1)))
    except (ImportError, ValueError):
        return processors()


def worker_memory() -> Optional[int]:
    """The bytes one task's export may use on this worker: its share of the
    worker's memory limit, split among the worker's task slots; None where
    the worker has no limit, or this is not a worker."""
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return None
    manager = getattr(worker, "memory_manager", None)
    limit = getattr(manager, "memory_limit", None) or getattr(worker, "memory_limit", None)
    if not limit:
        return None
    # Newer Dask keeps the task slots in the worker's state, and warns where
    # they are asked of the worker.
    state = getattr(worker, "state", None)
    slots = getattr(state, "nthreads", None) if state is not None else getattr(worker, "nthreads", 1)
    return max(1, int(limit * EXPORT_SHARE_OF_WORKER) // max(1, slots or 1))


def export_task(viewer: str, video: str, work: str, outdir: str, name: str, steps: Optional[int], videos: bool,
                tables_only: bool, threads_by_host: Dict[str, int], inputs: List[str],
                combination: Optional[Combination] = None, report_to: Optional[tuple] = None,
                start: int = 1, measures: bool = False) -> Optional[dict]:
    """One video's export with the settings of combination, from step start, run in a
    worker: into a hidden folder of this attempt's own inside the run's
    work folder, then moved to OUTDIR/name (name: the video's folder, and
    the combination's inside it) once whole: renamed there where no folder
    of that name is, else moved in as viewer-export --force writes into a
    folder, keeping the user's files and every one of inputs. Safe to run
    twice. report_to: (topic, index) where the batch watches its progress,
    the steps worked being sent as events of topic. measures: with each
    step's measures (measures.csv). The export of a combination of a sweep
    links back to OUTDIR's page. Returns the row of the summary, or None
    where the batch was stopped first."""
    import corner_line_viewers as clv

    combination = combination or Combination(None, {})
    clv.set_threads(threads_here(threads_by_host))
    row = empty_row(viewer, video, swept=combination.swept)
    hidden = os.path.join(work, uuid.uuid4().hex)
    if not os.path.isdir(work):
        return None  # the batch was stopped
    try:
        # As file-system bytes, so that a name that is not UTF-8 reaches
        # the export as it is on the disk.
        result = clv.export(viewer, os.fsencode(video), os.fsencode(hidden), steps=steps, videos=videos, force=False,
                            tables_only=tables_only, progress=_reporter(report_to),
                            memory=worker_memory(), start=start, measures=measures, **combination.settings)
        if combination.folder:
            link_back(hidden, outdir, os.path.join(outdir, name))
    except clv.ExportError as failure:  # what the run did, and its line
        result = failure.summary
    except Exception as failure:  # the row says it; the other videos go on
        shutil.rmtree(hidden, ignore_errors=True)
        row["error"] = f"{type(failure).__name__}: {failure}"
        return row
    row.update(steps=result["steps"], frames_read=result["frames_read"], seconds=round(result["seconds"], 3))
    row.update(result["totals"])
    return _placed(row, result, work, hidden, os.path.join(outdir, name), inputs)


def _placed(row: dict, result: dict, work: str, hidden: str, final: str, inputs: List[str]) -> Optional[dict]:
    """The row of an export done, once it is moved to final (or why it is
    not there); None where the batch was stopped meanwhile."""
    if not os.path.isdir(work):
        return None  # the batch was stopped while the export ran
    if result["status"] != 0:
        shutil.rmtree(hidden, ignore_errors=True)
        row["error"] = result["error"]
        return row
    error = put_in_place(hidden, final, inputs)
    shutil.rmtree(hidden, ignore_errors=True)
    if error and not os.path.isdir(work):
        return None
    if error:
        row["error"] = error
        return row
    row.update(folder=final, status="ok")
    return row


def _reporter(report_to: Optional[tuple]):
    """export()'s progress for a task: the steps worked sent to the batch as
    an event (index, steps) of topic, at most every PROGRESS_SECONDS; None
    where nobody watches, or outside a worker."""
    if report_to is None:
        return None
    try:
        from distributed import get_worker

        worker = get_worker()
    except (ImportError, ValueError):
        return None
    topic, index = report_to
    last = [0.0]

    def report(steps: int) -> None:
        now = time.monotonic()
        if now - last[0] >= PROGRESS_SECONDS:
            last[0] = now
            worker.log_event(topic, (index, steps))

    return report


def expected_steps(viewer: str, video: str, steps: Optional[int], start: int = 1) -> int:
    """The steps the export of video from step start will work, from its
    frames (Video.frames) by the viewer's own step rule, at most steps; 0
    for a video that cannot be read. Run in a worker, which sees the
    videos."""
    import corner_line_viewers as clv

    try:
        with clv.open(os.fsencode(video)) as opened:
            frames = opened.frames()
    except OSError:
        return 0
    to_come = max(0, clv._native.steps_in(viewer, frames) - (start - 1))
    return min(to_come, steps) if steps else to_come
