"""Many videos through viewer-export on Dask distributed, one task a video.

    python3 -m corner_line_viewers.batch pelmar|sudrik OUTDIR VIDEO... \\
        [--scheduler ADDRESS] [--workers N] [--steps N] [--video] [--tables-only] [--force]

Each task runs the export in its worker's process, through this package
(not a program started anew), into OUTDIR/<the video's stem>/ (with -2, -3,
... where stems clash): the files viewer-export writes, byte for byte. A task
works in a hidden folder of its own and renames it only once the export is
whole, so a task that dies and is run again by Dask never leaves a folder
that looks finished. OUTDIR/summary.csv has one row a video; a video that
fails is a row and does not stop the others. The exit status is 1 if any
video failed, 2 on a usage error.

With --scheduler the tasks go to the cluster at ADDRESS (OUTDIR must then be
a folder every worker sees, and so must the videos); without it, to a local
cluster of N worker processes (all processors by default). Each worker's
OpenCV threads are set so that the workers of one machine share its
processors rather than each taking all of them.
"""

import argparse
import logging
import csv
import os
import shutil
import sys
import uuid
from typing import Dict, List, Optional
from urllib.parse import urlparse

USAGE_STATUS = 2
SUMMARY_NAME = "summary.csv"
HIDDEN_PREFIX = "."
PARTIAL_MARK = ".partial-"
TOTALS = {"pelmar": ["corners", "matched_pairs"], "sudrik": ["edge_pixels", "lines"]}
COLUMNS = ["video", "folder", "status", "error", "steps", "frames_read", "seconds"]


def folder_names(videos: List[str]) -> List[str]:
    """The folder of each video under OUTDIR: its stem, made unique in order
    (clip, clip-2, clip-3, ...)."""
    used = set()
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


def _empty_row(viewer: str, video: str, error: str = "") -> dict:
    row = {"video": video, "folder": "", "status": "failed", "error": error, "steps": 0, "frames_read": 0,
           "seconds": 0.0}
    row.update({total: 0 for total in TOTALS[viewer]})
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


def export_task(viewer: str, video: str, outdir: str, name: str, steps: Optional[int], videos: bool,
                tables_only: bool, threads_by_host: Dict[str, int]) -> dict:
    """One video's export, run in a worker: into a hidden folder of this
    attempt's own, renamed to OUTDIR/name once whole, in place of any folder
    of that name (an earlier attempt's, or one --force writes over). Safe to
    run twice. Returns the video's row of the summary."""
    import corner_line_viewers as clv

    clv.set_threads(_threads_here(threads_by_host))
    final = os.path.join(outdir, name)
    row = _empty_row(viewer, video)
    hidden = os.path.join(outdir, f"{HIDDEN_PREFIX}{name}{PARTIAL_MARK}{uuid.uuid4().hex}")
    try:
        result = clv.export(viewer, video, hidden, steps=steps, videos=videos, tables_only=tables_only)
    except Exception as failure:  # the row says it; the other videos go on
        shutil.rmtree(hidden, ignore_errors=True)
        row["error"] = f"{type(failure).__name__}: {failure}"
        return row
    row.update(steps=result["steps"], frames_read=result["frames_read"], seconds=round(result["seconds"], 3))
    row.update(result["totals"])
    if result["status"] != 0:
        shutil.rmtree(hidden, ignore_errors=True)
        row["error"] = result["error"]
        return row
    if os.path.lexists(final):
        # An earlier attempt finished, or --force replaces an earlier batch:
        # the whole new folder takes its place.
        old = os.path.join(outdir, f"{HIDDEN_PREFIX}{name}.old-{uuid.uuid4().hex}")
        os.rename(final, old)
        os.rename(hidden, final)
        shutil.rmtree(old, ignore_errors=True)
    else:
        os.rename(hidden, final)
    row.update(folder=final, status="ok")
    return row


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


def _write_summary(outdir: str, viewer: str, rows: List[dict]) -> None:
    path = os.path.join(outdir, SUMMARY_NAME)
    partial = os.path.join(outdir, f".{SUMMARY_NAME}.partial")
    with open(partial, "w", newline="") as out:
        writer = csv.DictWriter(out, fieldnames=COLUMNS + TOTALS[viewer], lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
        out.flush()
        os.fdatasync(out.fileno())
    os.rename(partial, path)


def _remove_leftovers(outdir: str) -> None:
    """Hidden folders of attempts that died: every task is over now."""
    for entry in os.listdir(outdir):
        if entry.startswith(HIDDEN_PREFIX) and (PARTIAL_MARK in entry or ".old-" in entry):
            shutil.rmtree(os.path.join(outdir, entry), ignore_errors=True)


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m corner_line_viewers.batch",
        description="Many videos through viewer-export on Dask distributed, one task a video, each into "
                    "OUTDIR/<the video's stem>/, with OUTDIR/summary.csv of all.")
    parser.add_argument("viewer", choices=["pelmar", "sudrik"])
    parser.add_argument("outdir", metavar="OUTDIR")
    parser.add_argument("videos", metavar="VIDEO", nargs="+")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler's address (tcp://host:port)")
    parser.add_argument("--workers", metavar="N", type=int,
                        help="worker processes of the local cluster (default: one a processor)")
    parser.add_argument("--steps", metavar="N", type=int, help="at most N steps of each video")
    parser.add_argument("--video", action="store_true", help="also one video per window, as viewer-export --video")
    parser.add_argument("--tables-only", action="store_true", help="the tables and no pictures")
    parser.add_argument("--force", action="store_true", help="write over the folders of an earlier batch")
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.steps is not None and args.steps < 1:
        parser.error("--steps takes a whole number of at least 1")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers takes a whole number of at least 1")
    if args.scheduler and args.workers:
        parser.error("--workers is for the local cluster; a cluster at --scheduler has its own")
    try:
        os.makedirs(args.outdir, exist_ok=True)
    except OSError as failure:
        print(f"batch: cannot make {args.outdir}: {failure.strerror}", file=sys.stderr)
        return 1

    from distributed import Client, LocalCluster, as_completed, progress

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers or _processors(), threads_per_worker=1, processes=True,
                               dashboard_address=None, silence_logs=logging.ERROR)
        client = Client(cluster)
    try:
        threads = _threads_by_host(client)
        names = folder_names(args.videos)
        outdir = os.path.abspath(args.outdir)
        rows: Dict[int, dict] = {}
        futures = {}
        for index, (video, name) in enumerate(zip(args.videos, names)):
            video = os.path.abspath(video)
            final = os.path.join(outdir, name)
            if os.path.lexists(final) and not args.force:
                rows[index] = _empty_row(args.viewer, video, f"{final} holds files already; --force writes over it")
                continue
            future = client.submit(export_task, args.viewer, video, outdir, name, args.steps, args.video,
                                   args.tables_only, threads, pure=False,
                                   key=f"export-{index}-{name}-{uuid.uuid4().hex[:8]}")
            futures[future.key] = (index, future)
        if sys.stderr.isatty() and futures:
            progress([f for _, f in futures.values()])
        for future in as_completed([f for _, f in futures.values()]):
            index = futures[future.key][0]
            if future.status == "finished":
                rows[index] = future.result()
            else:
                rows[index] = _empty_row(args.viewer, os.path.abspath(args.videos[index]),
                                         f"the task failed: {future.exception()}")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    ordered = [rows[i] for i in range(len(args.videos))]
    _remove_leftovers(os.path.abspath(args.outdir))
    _write_summary(os.path.abspath(args.outdir), args.viewer, ordered)
    failed = [row for row in ordered if row["status"] != "ok"]
    for row in failed:
        print(f"batch: {row['video']}: {row['error']}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
