"""Many videos through viewer-export on Dask distributed, one task a video.

    python3 -m corner_line_viewers.batch pelmar|sudrik OUTDIR VIDEO... \\
        [--scheduler ADDRESS [--timeout SECONDS]] [--workers N] [--steps N] [--video] [--tables-only]
        [--force] [--dashboard] [--set NAME=VALUE]... [--sweep NAME=V1,V2,...]...

Each task runs the export in its worker's process, through this package
(not a program started anew), into OUTDIR/<the video's stem>/ (with -2, -3,
... where stems clash, or where a stem is the name of the batch's own files):
the files viewer-export writes, byte for byte. A task works in a hidden
folder of its own, inside one this run makes, and moves the export only
once it is whole, so a task that dies and is run again by Dask never leaves a
folder that looks finished. --force moves it into a folder of an earlier
batch as viewer-export --force writes into one: the earlier export's files
go, the user's other files and every input stay. OUTDIR/summary.csv has one
row a video; a video that fails is a row and does not stop the others.
OUTDIR/index.html lists every video with its status, totals and a link to
its export's page, or why it failed. On a terminal a progress line counts
the steps worked across all videos; the run ends with one line, "7 ok, 1
failed: see OUTDIR/summary.csv", after a line for each video that failed.
The exit status is 1 if any video failed or the scheduler cannot be reached
(one line says so, within --timeout seconds, 10 by default), 2 on a usage
error; stopped by SIGINT or SIGTERM, the summary holds the videos done and
the status is 128 plus the signal's number. Dask's own lines below warnings
stay off the terminal.

--set gives every export a setting of the viewer's (its name and value as
viewer-export --set takes them); --sweep runs every combination of the
values swept (the cross product, the last sweep varying fastest) for every
video, each into OUTDIR/<stem>/<name>-<value>[_<name>-<value>...]/, the
values as given; summary.csv then has a row a video and combination, with
a column a setting swept, and OUTDIR/index.html compares the combinations.
A setting the export would not take is a usage error, before any task.

With --scheduler the tasks go to the cluster at ADDRESS (OUTDIR must then be
a folder every worker sees, and so must the videos); without it, to a local
cluster of N worker processes (all processors by default), which listens on
127.0.0.1 only and serves no dashboard unless --dashboard asks for one. Each
worker's OpenCV threads are set so that the workers of one machine share its
processors rather than each taking all of them.
"""

import argparse
import errno
import logging
import csv
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import uuid
import warnings
from typing import Dict, Iterable, List, Optional
from urllib.parse import urlparse

from .batch_settings import Combination, SettingError, plan, settings_help

USAGE_STATUS = 2
SUMMARY_NAME = "summary.csv"
PAGE_NAME = "index.html"
# The batch's own files in OUTDIR, which no video's folder may take: the
# summary, and the page of the whole batch.
BATCH_FILES = (SUMMARY_NAME, PAGE_NAME)
# The folder this run works in: its name is made by mkdtemp, and this run
# removes that folder only, never one it did not make.
WORK_PREFIX = ".batch-"
FILE_MODE = 0o644
LOOPBACK = "127.0.0.1"
DASHBOARD_PORT = 8787
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)
STOP_WAIT_SECONDS = 10  # for the result of a task that is done, once stopped
TOTALS = {"pelmar": ["corners", "matched_pairs"], "sudrik": ["edge_pixels", "lines"]}
COLUMNS = ["video", "folder", "status", "error", "steps", "frames_read", "seconds"]
SCHEDULER_TIMEOUT = 10.0  # seconds, for a scheduler at --scheduler to answer
DASK_LOG_LEVEL_VARIABLE = "DASK_LOGGING__DISTRIBUTED"  # Dask's configuration of its loggers' level
PROGRESS_SECONDS = 0.5  # a task reports its steps worked at most this often
# The corner viewer's step rule: its first pair needs the sizing frame and
# two more, each later pair four frames more.
PAIR_FIRST_FRAMES, PAIR_FRAMES_PER_STEP = 3, 4


def folder_names(videos: List[str], reserved: Iterable[str] = ()) -> List[str]:
    """The folder of each video under OUTDIR: its stem, made unique in order
    (clip, clip-2, clip-3, ...), never one of reserved nor the name of the
    batch's own files."""
    used = {".", "..", *BATCH_FILES, *reserved}
    names = []
    for video in videos:
        stem = os.path.splitext(os.path.basename(os.path.normpath(video)))[0] or "video"
        name, count = stem, 1
        while name in used:
            count += 1
            name = f"{stem}-{count}"
        used.add(name)
        names.append(name)
    return names


def _empty_row(viewer: str, video: str, error: str = "", swept: Optional[Dict[str, str]] = None) -> dict:
    row = {"video": video, "folder": "", "status": "failed", "error": error, "steps": 0, "frames_read": 0,
           "seconds": 0.0}
    row.update({total: 0 for total in TOTALS[viewer]})
    row.update(swept or {})
    return row


def _processors() -> int:
    return len(os.sched_getaffinity(0))


def _threads_here(threads_by_host: Dict[str, int]) -> int:
    """OpenCV threads for a task on this worker: the processors of its
    machine shared among the task slots of the workers there."""
    try:
        from distributed import get_worker

        worker = get_worker()
        host = urlparse(worker.address).hostname
        if host in threads_by_host:
            return threads_by_host[host]
        return max(1, _processors() // max(1, getattr(worker, "nthreads", 1)))
    except (ImportError, ValueError):
        return _processors()


# Of a worker's memory limit, what its tasks' exports may use: Dask's nanny
# restarts a worker at 95 % of it, and the worker's own Python holds some.
EXPORT_SHARE_OF_WORKER = 0.75


def _worker_memory() -> Optional[int]:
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


def _size_text(limit: int) -> str:
    """A memory limit as people write it: "1.6 GiB", "600.0 MiB"."""
    return f"{limit / 2**30:.1f} GiB" if limit >= 2**30 else f"{limit / 2**20:.1f} MiB"


def task_failure(failure: BaseException, video: str, limits: Dict[str, int]) -> str:
    """What the summary says of a task that did not finish: a worker that died
    running it (KilledWorker: Dask's nanny restarts a worker past its memory
    limit) ran out of memory where its limit is known (from the worker the
    scheduler names, else from limits, each worker's address to its limit at
    the start), else the scheduler's own words."""
    from distributed.scheduler import KilledWorker

    if isinstance(failure, KilledWorker):
        last = getattr(failure, "last_worker", None)
        limit = getattr(last, "memory_limit", None) or limits.get(getattr(last, "address", None), 0)
        if not limit and len(set(limits.values())) == 1:
            limit = next(iter(limits.values()))
        if limit:
            return f"worker ran out of memory (limit {_size_text(limit)}) while exporting {video}"
    return f"the task failed: {failure}"


def _memory_limits(client) -> Dict[str, int]:
    """Each worker's memory limit by its address, where it has one."""
    workers = client.scheduler_info()["workers"]
    return {address: info["memory_limit"] for address, info in workers.items() if info.get("memory_limit")}


def export_task(viewer: str, video: str, work: str, outdir: str, name: str, steps: Optional[int], videos: bool,
                tables_only: bool, threads_by_host: Dict[str, int], inputs: List[str],
                combination: Optional[Combination] = None, report_to: Optional[tuple] = None) -> Optional[dict]:
    """One video's export with the settings of combination, run in a
    worker: into a hidden folder of this attempt's own inside the run's
    work folder, then moved to OUTDIR/name (name: the video's folder, and
    the combination's inside it) once whole: renamed there where no folder
    of that name is, else moved in as viewer-export --force writes into a
    folder, keeping the user's files and every one of inputs. Safe to run
    twice. report_to: (topic, index) where the batch watches its progress,
    the steps worked being sent as events of topic. Returns the row of the
    summary, or None where the batch was stopped first."""
    import corner_line_viewers as clv

    combination = combination or Combination(None, {})
    clv.set_threads(_threads_here(threads_by_host))
    final = os.path.join(outdir, name)
    row = _empty_row(viewer, video, swept=combination.swept)
    hidden = os.path.join(work, uuid.uuid4().hex)
    if not os.path.isdir(work):
        return None  # the batch was stopped
    try:
        # As file-system bytes, so that a name that is not UTF-8 reaches
        # the export as it is on the disk.
        result = clv.export(viewer, os.fsencode(video), os.fsencode(hidden), steps=steps, videos=videos, force=False,
                            tables_only=tables_only, progress=_reporter(report_to),
                            memory=_worker_memory(), **combination.settings)
    except clv.ExportError as failure:  # what the run did, and its line
        result = failure.summary
    except Exception as failure:  # the row says it; the other videos go on
        shutil.rmtree(hidden, ignore_errors=True)
        row["error"] = f"{type(failure).__name__}: {failure}"
        return row
    row.update(steps=result["steps"], frames_read=result["frames_read"], seconds=round(result["seconds"], 3))
    row.update(result["totals"])
    if not os.path.isdir(work):
        return None  # the batch was stopped while the export ran
    if result["status"] != 0:
        shutil.rmtree(hidden, ignore_errors=True)
        row["error"] = result["error"]
        return row
    error = _put_in_place(hidden, final, inputs)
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


def expected_steps(viewer: str, video: str, steps: Optional[int]) -> int:
    """The steps the export of video will work, from its frames (Video.frames)
    by the viewer's step rule (the line viewer's a frame, the corner viewer's
    a pair), at most steps; 0 for a video that cannot be read. Run in a
    worker, which sees the videos."""
    import corner_line_viewers as clv

    try:
        with clv.open(os.fsencode(video)) as opened:
            frames = opened.frames()
    except OSError:
        return 0
    if viewer == "pelmar":
        frames = (frames - PAIR_FIRST_FRAMES) // PAIR_FRAMES_PER_STEP + 1 if frames >= PAIR_FIRST_FRAMES else 0
    return min(frames, steps) if steps else frames


class _Progress:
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


def _expected(client, args, inputs: List[str], per_video: int) -> Dict[int, int]:
    """The steps expected of each export (by its index: video by video, then
    combination), counted on the cluster, one task a video."""
    counts = client.gather(client.map(expected_steps, [args.viewer] * len(inputs), inputs,
                                      [args.steps] * len(inputs), pure=False,
                                      key=[f"count-{n}-{uuid.uuid4().hex}" for n in range(len(inputs))]))
    return {n * per_video + c: count for n, count in enumerate(counts) for c in range(per_video)}


def _watch_progress(client, expected_of, what: str) -> tuple:
    """The progress line of the exports, where standard error is a terminal:
    (the line, the topic their tasks report to), expected_of() giving the
    steps expected of each; (None, None) elsewhere, where nothing is
    counted."""
    if not sys.stderr.isatty():
        return None, None
    shown = _Progress(expected_of(), what, sys.stderr)
    topic = f"batch-progress-{uuid.uuid4().hex}"  # this run's own on a shared scheduler
    client.subscribe_topic(topic, lambda event: shown.worked(*event[1]))
    return shown, topic


def _put_in_place(hidden: str, final: str, inputs: List[str]) -> str:
    """The finished export at hidden made OUTDIR's folder final. Returns the
    error line, or ""."""
    from corner_line_viewers import _native

    try:
        # Where no folder of that name is, the whole export appears at once.
        os.rename(hidden, final)
        return ""
    except OSError as failure:
        if failure.errno not in (errno.EEXIST, errno.ENOTEMPTY, errno.ENOTDIR):
            return f"batch: cannot write {final}: {failure.strerror}"
    return os.fsdecode(_native.move_export(os.fsencode(hidden), os.fsencode(final), [os.fsencode(v) for v in inputs]))


def _threads_by_host(client) -> Dict[str, int]:
    """For each machine of the cluster, the OpenCV threads of one task slot."""
    workers = client.scheduler_info()["workers"]
    processors = client.run(_processors)
    slots: Dict[str, int] = {}
    cores: Dict[str, int] = {}
    for address, info in workers.items():
        host = urlparse(address).hostname
        slots[host] = slots.get(host, 0) + max(1, int(info.get("nthreads", 1)))
        cores[host] = max(cores.get(host, 0), int(processors.get(address, 1)))
    return {host: max(1, cores[host] // slots[host]) for host in slots}


def _write_whole(outdir: str, work: str, name: str, write) -> None:
    """OUTDIR/name, written by write(file) under a new name in the work
    folder and renamed over OUTDIR's: a link planted at either name is
    replaced, never followed."""
    partial = os.path.join(work, f".{name}.partial")
    fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, FILE_MODE)
    # A name that is not UTF-8 is written as its bytes on the disk.
    with open(fd, "w", newline="", encoding="utf-8", errors="surrogateescape") as out:
        write(out)
        out.flush()
        os.fdatasync(out.fileno())
    os.rename(partial, os.path.join(outdir, name))


def _write_summary(outdir: str, work: str, viewer: str, rows: List[dict], swept: List[str]) -> None:
    """summary.csv: the columns of every batch, then one a setting swept."""

    def write(out):
        writer = csv.DictWriter(out, fieldnames=COLUMNS + TOTALS[viewer] + swept, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)

    _write_whole(outdir, work, SUMMARY_NAME, write)


def _write_page(outdir: str, work: str, args, groups: List[tuple], swept: List[str]) -> None:
    """index.html, comparing the combinations of each video."""
    from .batch_page import page

    text = page(outdir, args.viewer, groups, swept, args.set, TOTALS[args.viewer])
    _write_whole(outdir, work, PAGE_NAME, lambda out: out.write(text))


class _Stopped(BaseException):
    """SIGINT or SIGTERM came: the batch ends with what is done."""

    def __init__(self, signal_number: int):
        super().__init__(signal_number)
        self.signal_number = signal_number


def _stop_on_signals() -> None:
    """SIGINT and SIGTERM stop the batch where it is; a second one while it
    closes does not cut the closing short."""

    def stop(signal_number, _frame):
        for s in STOP_SIGNALS:
            signal.signal(s, signal.SIG_IGN)
        raise _Stopped(signal_number)

    for s in STOP_SIGNALS:
        # A signal ignored when the batch started stays ignored, as the one
        # who started it asked.
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, stop)


def _keep_ctrl_c_from_workers(client) -> None:
    """Ctrl-C, which a terminal sends to every process of the batch, is for
    the batch to stop its workers, not for a worker to die of: each worker
    of the local cluster ignores SIGINT, those that start later too."""
    from distributed import WorkerPlugin

    class IgnoreSigint(WorkerPlugin):
        def setup(self, worker):
            signal.signal(signal.SIGINT, signal.SIG_IGN)

    client.register_worker_plugin(IgnoreSigint(), name="batch-ignores-sigint")


class _Unreachable(Exception):
    """The scheduler at --scheduler does not answer: the line that says so."""


def _quiet_dask_logs() -> None:
    """Dask's INFO lines (a worker came, a connection closed) are the
    cluster's news, not the batch's: below a warning, none reaches the
    terminal. Set before any cluster starts; the loggers Dask makes later
    are beneath "distributed" and take its level. A local cluster's workers
    start Python anew and set Dask's logging from its configuration, which
    they read from the environment: a level the user set there stays."""
    os.environ.setdefault(DASK_LOG_LEVEL_VARIABLE, "warning")
    names = [name for name in logging.root.manager.loggerDict if name.startswith("distributed.")]
    for name in ["distributed", *names]:
        logger = logging.getLogger(name)
        if logger.getEffectiveLevel() < logging.WARNING:
            logger.setLevel(logging.WARNING)


def _connect(args):
    """The client of the cluster the tasks go to, and the local cluster made
    for them (None with --scheduler). A scheduler that gives no answer in
    args.timeout seconds raises _Unreachable."""
    from distributed import Client

    _quiet_dask_logs()
    if not args.scheduler:
        cluster = _local_cluster(args.workers or _processors(), args.dashboard)
        client = Client(cluster)
        _keep_ctrl_c_from_workers(client)
        return client, cluster
    where = f"batch: cannot reach the scheduler at {args.scheduler}"
    try:
        return Client(args.scheduler, timeout=args.timeout), None
    except OSError:  # refused, or silent, until the timeout: Dask tries again until then
        raise _Unreachable(f"{where}: no answer in {args.timeout:g} s") from None
    except (ValueError, TypeError) as failure:  # not an address Dask takes
        raise _Unreachable(f"{where}: {failure}") from None


def _local_cluster(workers: int, dashboard: bool):
    """A cluster of this machine that listens on 127.0.0.1 only: the
    scheduler, the workers and their nannies, and every HTTP server of
    theirs; the scheduler's dashboard only when asked for."""
    from distributed import LocalCluster, Nanny

    class LocalNanny(Nanny):
        # LocalCluster turns a worker's dashboard on wherever its HTTP
        # address is given; the address is wanted, the dashboard is not.
        def __init__(self, *arguments, **options):
            options["dashboard"] = False
            super().__init__(*arguments, **options)

    # Where the dashboard's port is taken, Dask serves it on another and
    # warns on standard error; the batch prints the address it got instead.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Port .* is already in use", category=UserWarning)
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host=LOOPBACK,
                            dashboard_address=f"{LOOPBACK}:{DASHBOARD_PORT if dashboard else 0}",
                            scheduler_kwargs={"dashboard": dashboard}, worker_dashboard_address=f"{LOOPBACK}:0",
                            worker_class=LocalNanny, silence_logs=logging.ERROR)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m corner_line_viewers.batch",
        description="Many videos through viewer-export on Dask distributed, one task a video, each into "
                    "OUTDIR/<the video's stem>/, with OUTDIR/summary.csv of all.",
        epilog=settings_help(), formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("viewer", choices=["pelmar", "sudrik"])
    parser.add_argument("outdir", metavar="OUTDIR")
    parser.add_argument("videos", metavar="VIDEO", nargs="+")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler's address (tcp://host:port)")
    parser.add_argument("--timeout", metavar="SECONDS", type=float, default=SCHEDULER_TIMEOUT,
                        help=f"how long the scheduler at --scheduler may take to answer (default: "
                             f"{SCHEDULER_TIMEOUT:g})")
    parser.add_argument("--workers", metavar="N", type=int,
                        help="worker processes of the local cluster (default: one a processor)")
    parser.add_argument("--steps", metavar="N", type=int, help="at most N steps of each video")
    parser.add_argument("--video", action="store_true", help="also one video per window, as viewer-export --video")
    parser.add_argument("--tables-only", action="store_true", help="the tables and no pictures")
    parser.add_argument("--force", action="store_true",
                        help="write into the folders of an earlier batch, as viewer-export --force does")
    parser.add_argument("--dashboard", action="store_true",
                        help="serve the local cluster's dashboard on 127.0.0.1 and print its address")
    parser.add_argument("--set", metavar="NAME=VALUE", action="append", default=[],
                        help="a setting of the viewer's for every export, as viewer-export --set takes it")
    parser.add_argument("--sweep", metavar="NAME=V1,V2,...", action="append", default=[],
                        help="every value of a setting, each combination of the sweeps into a folder of its own "
                             "under the video's, compared in OUTDIR/index.html")
    return parser


def _video_folder(outdir: str, name: str, made: List[str]) -> str:
    """OUTDIR/name made, for the folders of the combinations of a sweep,
    and added to made where this run made it. Returns the error line, or
    ""."""
    path = os.path.join(outdir, name)
    try:
        os.mkdir(path)
        made.append(path)
    except FileExistsError:
        if not os.path.isdir(path):
            return f"batch: cannot write into {path}: not a folder"
    except OSError as failure:
        return f"batch: cannot write into {path}: {failure.strerror}"
    return ""


def _run(args, outdir: str, made: List[str], rows: Dict[int, dict], combinations: List[Combination],
         video_folders: List[str]) -> None:
    """Every video with every combination through the cluster, each task
    working in made[0]; each row into rows (the index of a video and
    combination: video by video, combination by combination) as its export
    is done. The videos' folders a sweep made go into video_folders."""
    from distributed import as_completed

    work = made[0]
    client, cluster = _connect(args)
    futures = {}
    shown = None
    try:
        if args.dashboard:
            print(f"batch: dashboard at {cluster.dashboard_link}", file=sys.stderr, flush=True)
        threads = _threads_by_host(client)
        limits = _memory_limits(client)
        names = folder_names(args.videos, [os.path.basename(work)])
        inputs = [os.path.abspath(v) for v in args.videos]
        # The inputs kept in a folder the batch writes into, by that folder.
        inputs_in: Dict[str, List[str]] = {}
        for video in inputs:
            inputs_in.setdefault(os.path.realpath(os.path.dirname(video)), []).append(video)
        shown, topic = _watch_progress(client, lambda: _expected(client, args, inputs, len(combinations)),
                                       "exports" if combinations[0].folder else "videos")
        index = -1
        for video, name in zip(inputs, names):
            folder_error = _video_folder(outdir, name, video_folders) if combinations[0].folder else ""
            for combination in combinations:
                index += 1
                within = os.path.join(name, combination.folder) if combination.folder else name
                final = os.path.join(outdir, within)
                if folder_error or (os.path.lexists(final) and not args.force):
                    rows[index] = _empty_row(args.viewer, video, folder_error or
                                             f"{final} holds files already; --force writes into it", combination.swept)
                    if shown:
                        shown.finished(index, 0)
                    continue
                # The key is something Dask can always send, whatever the
                # video's name; unique to this run on a shared scheduler.
                future = client.submit(export_task, args.viewer, video, work, outdir, within, args.steps, args.video,
                                       args.tables_only, threads,
                                       [video, *inputs_in.get(os.path.realpath(final), [])], combination,
                                       (topic, index) if topic else None, pure=False,
                                       key=f"export-{index}-{uuid.uuid4().hex}")
                futures[future.key] = (index, future)
        for future in as_completed([f for _, f in futures.values()]):
            index = futures[future.key][0]
            video, combination = inputs[index // len(combinations)], combinations[index % len(combinations)]
            if future.status == "finished":
                row = future.result()
                rows[index] = row or _empty_row(args.viewer, video, f"{work} went away while the task ran",
                                                combination.swept)
            else:
                rows[index] = _empty_row(args.viewer, video, task_failure(future.exception(), video, limits),
                                         combination.swept)
            if shown:
                shown.finished(index, int(rows[index]["steps"]))
    except _Stopped:
        _stop_tasks(client, futures, work, made, rows)
        raise
    finally:
        if shown:
            shown.clear()
        client.close()
        if cluster is not None:
            cluster.close()


def _stop_tasks(client, futures: dict, work: str, made: List[str], rows: Dict[int, dict]) -> None:
    """What a stop does while tasks run: the work folder is put aside at
    once, so that no task moves an export into OUTDIR from now on and a
    running export fails at its next file, and a task not started does
    not start its export; every task then ends soon, those stopped are
    left out; the rows of the tasks finished are taken. The folder put
    aside is added to made, the folders the run removes."""
    logging.getLogger("distributed").setLevel(logging.CRITICAL)  # a cluster closing part-way is no news
    aside = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=os.path.dirname(work))
    made.append(aside)
    try:
        os.rename(work, aside)
    except OSError:
        pass
    from distributed import wait

    try:
        wait([future for _, future in futures.values()], timeout=STOP_WAIT_SECONDS)
    except Exception:  # a task still under way: not done
        pass
    for index, future in futures.values():
        if future.status == "finished" and index not in rows:
            try:
                row = future.result(timeout=STOP_WAIT_SECONDS)
            except Exception:  # a result lost with its worker: not done
                continue
            if row is not None:
                rows[index] = row
    client.cancel([future for _, future in futures.values() if not future.done()])


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.steps is not None and args.steps < 1:
        parser.error("--steps takes a whole number of at least 1")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers takes a whole number of at least 1")
    if args.scheduler and args.workers:
        parser.error("--workers is for the local cluster; a cluster at --scheduler has its own")
    if args.scheduler and args.dashboard:
        parser.error("--dashboard is for the local cluster; a cluster at --scheduler has its own")
    if not args.timeout > 0:  # NaN too
        parser.error("--timeout takes a number of seconds above 0")
    try:
        combinations = plan(args.viewer, args.set, args.sweep)
    except SettingError as refused:
        parser.error(str(refused))
    swept = list(combinations[0].swept)
    outdir = os.path.abspath(args.outdir)
    rows: Dict[int, dict] = {}
    stopped_by = 0
    made: List[str] = []  # the hidden folders of this run, its work folder first
    video_folders: List[str] = []  # those a sweep made for the videos' combinations
    made_outdir = not os.path.isdir(outdir)
    try:
        _stop_on_signals()
        try:
            os.makedirs(args.outdir, exist_ok=True)
            made.append(tempfile.mkdtemp(prefix=WORK_PREFIX, dir=outdir))
        except OSError as failure:
            print(f"batch: cannot write into {args.outdir}: {failure.strerror}", file=sys.stderr)
            return 1
        _run(args, outdir, made, rows, combinations, video_folders)
    except _Stopped as stop:
        stopped_by = stop.signal_number
    except _Unreachable as unreachable:
        return _unreachable(str(unreachable), outdir if made_outdir else None, made)
    try:
        for s in STOP_SIGNALS:
            signal.signal(s, signal.SIG_IGN)
        exports = len(args.videos) * len(combinations)
        done = [rows[i] for i in range(exports) if i in rows]
        writing = SUMMARY_NAME
        if made:
            _write_summary(outdir, made[-1], args.viewer, done, swept)
            writing = PAGE_NAME
            groups = [(video, [rows[i] for i in range(n * len(combinations), (n + 1) * len(combinations))
                               if i in rows]) for n, video in enumerate(os.path.abspath(v) for v in args.videos)]
            _write_page(outdir, made[-1], args, groups, swept)
    except OSError as failure:
        print(f"batch: cannot write {os.path.join(args.outdir, writing)}: {failure.strerror}", file=sys.stderr)
        return 1
    finally:
        for folder in made:
            shutil.rmtree(folder, ignore_errors=True)
        # A video none of whose exports came leaves no folder, as without
        # a sweep.
        for folder in video_folders:
            try:
                os.rmdir(folder)
            except OSError:
                pass
    if stopped_by:
        print(f"stopped: {len(done)} of {exports} {'exports' if swept else 'videos'} done, see "
              f"{os.path.join(args.outdir, SUMMARY_NAME)}", file=sys.stderr)
        return 128 + stopped_by
    failed = [row for row in done if row["status"] != "ok"]
    for row in failed:
        which = "".join(f" {name}={row[name]}" for name in swept)
        print(f"batch: {row['video']}{which}: {row['error']}", file=sys.stderr)
    print(f"{len(done) - len(failed)} ok, {len(failed)} failed: see {os.path.join(args.outdir, SUMMARY_NAME)}",
          file=sys.stderr)
    return 1 if failed else 0


def _unreachable(line: str, made_outdir: Optional[str], made: List[str]) -> int:
    """The end of a batch whose scheduler does not answer: its line, and
    none of the folders this run made; no summary, since nothing ran."""
    for folder in made:
        shutil.rmtree(folder, ignore_errors=True)
    if made_outdir:
        try:
            os.rmdir(made_outdir)
        except OSError:  # something else came into it meanwhile: it stays
            pass
    print(line, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
