"""The batch's command line: its options and their checks, the run from
start to end, and the lines and status it ends with."""

import argparse
import os
import sys
import tempfile
from typing import Dict, List, Optional

from .. import _native
from .cluster import Unreachable
from .folders import WORK_PREFIX, folder_names, remove_made
from .resume import Earlier, EarlierBatch, Matched, done_before, earlier_rows, read_earlier, refusal
from .run import run
from .settings import SettingError, plan, settings_help
from .stop import Stopped, ignore_stops, stop_on_signals
from .summary import PAGE_NAME, SUMMARY_NAME, write_page, write_summary

USAGE_STATUS = 2
SCHEDULER_TIMEOUT = 10.0  # seconds, for a scheduler at --scheduler to answer


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m corner_line_viewers.batch",
        description="Many videos through viewer-export on Dask distributed, one task a video, each into "
                    "OUTDIR/<the video's stem>/, with OUTDIR/summary.csv of all.",
        epilog=settings_help(), formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("viewer", choices=list(_native.viewers()))
    parser.add_argument("outdir", metavar="OUTDIR")
    parser.add_argument("videos", metavar="VIDEO", nargs="+")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler's address (tcp://host:port)")
    parser.add_argument("--timeout", metavar="SECONDS", type=float, default=SCHEDULER_TIMEOUT,
                        help=f"how long the scheduler at --scheduler may take to answer (default: "
                             f"{SCHEDULER_TIMEOUT:g})")
    parser.add_argument("--workers", metavar="N", type=int,
                        help="worker processes of the local cluster (default: one a processor)")
    parser.add_argument("--steps", metavar="N", type=int, help="at most N steps of each video")
    parser.add_argument("--from", dest="start", metavar="K", type=int, default=1,
                        help="start each export at step K, numbered as in the whole run, as viewer-export --from "
                             "(default: 1)")
    parser.add_argument("--video", action="store_true", help="also one video per window, as viewer-export --video")
    parser.add_argument("--tables-only", action="store_true", help="the tables and no pictures")
    parser.add_argument("--measures", action="store_true",
                        help="also each step's measures, as viewer-export --measures; OUTDIR/index.html shows "
                             "each export's median of each, and with --sweep each against the settings swept")
    parser.add_argument("--force", action="store_true",
                        help="write over an earlier batch in OUTDIR: into its folders as viewer-export --force "
                             "does, its summary and page replaced by this run's")
    parser.add_argument("--resume", action="store_true",
                        help="go on with an earlier batch in OUTDIR: the exports its summary.csv has as ok, whose "
                             "folders are whole, are kept, the others run, and the summary and page hold every row")
    parser.add_argument("--dashboard", action="store_true",
                        help="serve the local cluster's dashboard on 127.0.0.1 and print its address")
    parser.add_argument("--set", metavar="NAME=VALUE", action="append", default=[],
                        help="a setting of the viewer's for every export, as viewer-export --set takes it")
    parser.add_argument("--sweep", metavar="NAME=V1,V2,...", action="append", default=[],
                        help="every value of a setting, each combination of the sweeps into a folder of its own "
                             "under the video's, compared in OUTDIR/index.html")
    return parser


def _arguments(argv: Optional[List[str]]) -> tuple:
    """The options, checked, and the combinations of settings they ask
    for; a usage error ends the batch here, with USAGE_STATUS."""
    parser = _parser()
    args = parser.parse_args(argv)
    if args.steps is not None and args.steps < 1:
        parser.error("--steps takes a whole number of at least 1")
    if args.start < 1:
        parser.error("--from takes a whole number of at least 1")
    if args.force and args.resume:
        parser.error("--force writes over an earlier batch and --resume goes on with it: give one of them")
    if args.workers is not None and args.workers < 1:
        parser.error("--workers takes a whole number of at least 1")
    if args.scheduler and args.workers:
        parser.error("--workers is for the local cluster; a cluster at --scheduler has its own")
    if args.scheduler and args.dashboard:
        parser.error("--dashboard is for the local cluster; a cluster at --scheduler has its own")
    if not args.timeout > 0:  # NaN too
        parser.error("--timeout takes a number of seconds above 0")
    try:
        return args, plan(args.viewer, args.set, args.sweep)
    except SettingError as refused:
        parser.error(str(refused))


def main(argv: Optional[List[str]] = None) -> int:
    args, combinations = _arguments(argv)
    outdir = os.path.abspath(args.outdir)
    swept = list(combinations[0].swept)
    earlier, refused = _earlier_batch(args, outdir, combinations)
    if refused:
        print(refused, file=sys.stderr)
        return USAGE_STATUS
    rows: Dict[int, dict] = {}
    stopped_by = 0
    made: List[str] = []  # the hidden folders of this run, its work folder first
    video_folders: List[str] = []  # those a sweep made for the videos' combinations
    made_outdir = not os.path.isdir(outdir)
    matched = Matched(earlier, swept)
    earlier_of: Dict[int, dict] = {}  # the earlier row of an export of this run, by its index
    try:
        stop_on_signals()
        try:
            os.makedirs(args.outdir, exist_ok=True)
            made.append(tempfile.mkdtemp(prefix=WORK_PREFIX, dir=outdir))
        except OSError as failure:
            print(f"batch: cannot write into {args.outdir}: {failure.strerror}", file=sys.stderr)
            return 1
        names = folder_names(args.videos, [os.path.basename(made[0])], earlier.names)
        earlier_of = earlier_rows(args, names, combinations, matched)
        rows.update(done_before(args, earlier_of, combinations))
        if args.resume:
            print(f"batch: {len(rows)} of {len(names) * len(combinations)} {_what(swept)} done before, skipped",
                  file=sys.stderr)
        run(args, outdir, made, rows, combinations, video_folders, names)
    except Stopped as stop:
        stopped_by = stop.signal_number
    except Unreachable as unreachable:
        return _unreachable(str(unreachable), outdir if made_outdir else None, made)
    done = _write_results(args, outdir, rows, combinations, made, video_folders, earlier_of, matched.left())
    if done is None:
        return 1
    return _ended(args, done, len(args.videos) * len(combinations), swept, stopped_by)


def _earlier_batch(args, outdir: str, combinations: list) -> tuple:
    """An earlier batch in OUTDIR, looked at before anything is written:
    what --resume goes on with, and the line refusing this batch, or ""."""
    swept = list(combinations[0].swept)
    try:
        if args.resume:
            return read_earlier(args.outdir, outdir, args.viewer, swept), ""
        return Earlier(), "" if args.force else refusal(args.outdir, outdir, folder_names(args.videos),
                                                        combinations)
    except EarlierBatch as cannot:
        return Earlier(), str(cannot)


def _what(swept: List[str]) -> str:
    return "exports" if swept else "videos"


def _write_results(args, outdir: str, rows: Dict[int, dict], combinations: list, made: List[str],
                   video_folders: List[str], earlier_of: Dict[int, dict], left: List[dict]) -> Optional[List[dict]]:
    """summary.csv and index.html of the exports done, in order (an export
    not done keeping its earlier row, earlier_of, as its folder is as it
    was), then the earlier rows no export of this run took, left, with no
    signal stopping them; then the folders this run made go. Returns this
    run's rows done, or None where a file could not be written (its line
    said so)."""
    writing = SUMMARY_NAME
    try:
        ignore_stops()
        exports = len(args.videos) * len(combinations)
        done = [rows[i] for i in range(exports) if i in rows]
        shown = {i: rows.get(i) or earlier_of[i] for i in range(exports) if i in rows or i in earlier_of}
        swept = list(combinations[0].swept)
        if made:
            write_summary(outdir, made[-1], args.viewer, list(shown.values()) + left, swept)
            writing = PAGE_NAME
            groups = [(video, [shown[i] for i in range(n * len(combinations), (n + 1) * len(combinations))
                               if i in shown]) for n, video in enumerate(os.path.abspath(v) for v in args.videos)]
            write_page(outdir, made[-1], args, groups + _groups(left, swept), swept)
    except OSError as failure:
        print(f"batch: cannot write {os.path.join(args.outdir, writing)}: {failure.strerror}", file=sys.stderr)
        return None
    finally:
        remove_made(made, video_folders)
    return done


def _groups(rows: List[dict], swept: List[str]) -> List[tuple]:
    """Rows as the page shows them: with a sweep, those of one video side by
    side, in their order; else each by itself."""
    if not swept:
        return [(row["video"], [row]) for row in rows]
    groups: Dict[str, list] = {}
    for row in rows:
        groups.setdefault(row["video"], []).append(row)
    return list(groups.items())


def _ended(args, done: List[dict], exports: int, swept: List[str], stopped_by: int) -> int:
    """The batch's last lines, and its status: stopped by a signal, or how
    many exports failed; then, as viewer-export ends, the command that opens
    the page."""
    page = os.fsdecode(_native.page_command(os.fsencode(args.outdir)))
    if stopped_by:
        print(f"stopped: {len(done)} of {exports} {_what(swept)} done, see {os.path.join(args.outdir, SUMMARY_NAME)}",
              file=sys.stderr)
        print(page, file=sys.stderr)
        return 128 + stopped_by
    failed = [row for row in done if row["status"] != "ok"]
    for row in failed:
        which = "".join(f" {name}={row[name]}" for name in swept)
        print(f"batch: {row['video']}{which}: {row['error']}", file=sys.stderr)
    print(f"{len(done) - len(failed)} ok, {len(failed)} failed: see {os.path.join(args.outdir, SUMMARY_NAME)}",
          file=sys.stderr)
    print(page, file=sys.stderr)
    return 1 if failed else 0


def _unreachable(line: str, made_outdir: Optional[str], made: List[str]) -> int:
    """The end of a batch whose scheduler does not answer: its line, and
    none of the folders this run made; no summary, since nothing ran."""
    remove_made(made, [])
    if made_outdir:
        try:
            os.rmdir(made_outdir)
        except OSError:  # something else came into it meanwhile: it stays
            pass
    print(line, file=sys.stderr)
    return 1
