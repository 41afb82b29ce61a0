"""Every video with every combination through the cluster: one task an
export, submitted in order, their rows taken as they finish; and what a
stop does to the tasks under way."""

import logging
import os
import sys
import tempfile
import uuid
from dataclasses import dataclass
from typing import Dict, List

from .cluster import connect, memory_limits, task_failure, threads_by_host
from .folders import WORK_PREFIX, video_folder
from .progress import expected, watch_progress
from .settings import Combination
from .stop import Stopped
from .summary import empty_row
from .task import export_task

STOP_WAIT_SECONDS = 10  # for the result of a task that is done, once stopped


@dataclass
class _Exports:
    """What every export of the run shares: the options, OUTDIR, the work
    folder, the videos (absolute) and the combinations; an export's index
    counts video by video, combination by combination."""

    args: object
    outdir: str
    work: str
    inputs: List[str]
    combinations: List[Combination]

    def of(self, index: int) -> tuple:
        """The video and the combination of the export of index."""
        return self.inputs[index // len(self.combinations)], self.combinations[index % len(self.combinations)]


def run(args, outdir: str, made: List[str], rows: Dict[int, dict], combinations: List[Combination],
        video_folders: List[str], names: List[str]) -> None:
    """Every video with every combination through the cluster, each task
    working in made[0], each video into its folder of names; each row into
    rows (the index of a video and combination: video by video, combination
    by combination) as its export is done, where it is not there already
    (done before). The videos' folders a sweep made go into
    video_folders."""
    work = made[0]
    client, cluster = connect(args)
    futures: dict = {}
    shown = None
    try:
        if args.dashboard:
            print(f"batch: dashboard at {cluster.dashboard_link}", file=sys.stderr, flush=True)
        threads = threads_by_host(client)
        limits = memory_limits(client)
        exports = _Exports(args, outdir, work, [os.path.abspath(v) for v in args.videos], combinations)
        shown, topic = watch_progress(client, lambda: expected(client, args, exports.inputs, len(combinations)),
                                      "exports" if combinations[0].folder else "videos")
        _submit(client, exports, names, threads, video_folders, rows, futures, shown, topic)
        _gather(exports, futures, limits, rows, shown)
    except Stopped:
        stop_tasks(client, futures, work, made, rows)
        raise
    finally:
        if shown:
            shown.clear()
        client.close()
        if cluster is not None:
            cluster.close()


def _inputs_by_folder(inputs: List[str]) -> Dict[str, List[str]]:
    """The inputs kept in a folder the batch may write into, by that folder."""
    inputs_in: Dict[str, List[str]] = {}
    for video in inputs:
        inputs_in.setdefault(os.path.realpath(os.path.dirname(video)), []).append(video)
    return inputs_in


def _submit(client, exports: _Exports, names: List[str], threads: Dict[str, int], video_folders: List[str],
            rows: Dict[int, dict], futures: dict, shown, topic) -> None:
    """A task for each export into futures (its key to its index and
    future), but those done before; the row of one that cannot start into
    rows at once. shown and topic: the progress line and the topic its
    tasks report to, or None."""
    args, outdir, work = exports.args, exports.outdir, exports.work
    inputs_in = _inputs_by_folder(exports.inputs)
    index = -1
    for video, name in zip(exports.inputs, names):
        folder_error = video_folder(outdir, name, video_folders) if exports.combinations[0].folder else ""
        for combination in exports.combinations:
            index += 1
            if index in rows:  # done before, and kept
                if shown:
                    shown.finished(index, int(rows[index]["steps"]))
                continue
            within = os.path.join(name, combination.folder) if combination.folder else name
            final = os.path.join(outdir, within)
            if folder_error or (os.path.lexists(final) and not (args.force or args.resume)):
                rows[index] = empty_row(args.viewer, video, folder_error or
                                        f"{final} holds files already; --force writes into it", combination.swept)
                if shown:
                    shown.finished(index, 0)
                continue
            # The key is something Dask can always send, whatever the
            # video's name; unique to this run on a shared scheduler.
            future = client.submit(export_task, args.viewer, video, work, outdir, within, args.steps, args.video,
                                   args.tables_only, threads,
                                   [video, *inputs_in.get(os.path.realpath(final), [])], combination,
                                   (topic, index) if topic else None, args.start, measures=args.measures, pure=False,
                                   key=f"export-{index}-{uuid.uuid4().hex}")
            futures[future.key] = (index, future)


def _gather(exports: _Exports, futures: dict, limits: Dict[str, int], rows: Dict[int, dict], shown) -> None:
    """Each task's row into rows as it finishes: its own, or why it has
    none."""
    from distributed import as_completed

    viewer = exports.args.viewer
    for future in as_completed([f for _, f in futures.values()]):
        index = futures[future.key][0]
        video, combination = exports.of(index)
        if future.status == "finished":
            row = future.result()
            rows[index] = row or empty_row(viewer, video, f"{exports.work} went away while the task ran",
                                           combination.swept)
        else:
            rows[index] = empty_row(viewer, video, task_failure(future.exception(), video, limits),
                                    combination.swept)
        if shown:
            shown.finished(index, int(rows[index]["steps"]))


def stop_tasks(client, futures: dict, work: str, made: List[str], rows: Dict[int, dict]) -> None:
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
