"""A batch into an OUTDIR that holds an earlier one: refused unless --force
(which writes over it) or --resume, which reads the earlier summary.csv
back, keeps each export whose row is ok and whose folder is whole, runs the
others, and writes every row, this run's and the earlier ones not asked for
again, into the summary and the page."""

import csv
import functools
import os
import stat
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from .. import _native
from .settings import Combination
from .summary import BATCH_FILES, COLUMNS, SUMMARY_NAME, totals


class EarlierBatch(Exception):
    """An earlier batch in OUTDIR this one may not write over, or cannot go
    on with: the line says why."""


@dataclass
class Earlier:
    """The rows of an earlier batch's summary, in its order, each ok row's
    folder where it is under OUTDIR now; and the folder each video had (by
    the video, one name each time it was given), which it keeps."""

    rows: List[dict] = field(default_factory=list)
    names: Dict[str, List[str]] = field(default_factory=dict)


def refusal(given: str, outdir: str, names: List[str], combinations: List[Combination]) -> str:
    """The line refusing a batch into an OUTDIR that holds an earlier
    batch's summary or page, or a folder this one would write (the video's,
    or with --sweep a combination's); "" where it holds none of them."""
    units = [os.path.join(name, c.folder) if c.folder else name for name in names for c in combinations]
    for within in [*BATCH_FILES, *units]:
        if os.path.lexists(os.path.join(outdir, within)):
            return (f"batch: {given} holds {within} already; --force writes over it, --resume keeps the exports "
                    f"done and runs the others")
    return ""


def read_earlier(given: str, outdir: str, viewer: str, swept: List[str]) -> Earlier:
    """OUTDIR/summary.csv read back, where there is one (given: OUTDIR as
    the command line gave it, for the lines). Raises EarlierBatch where it
    cannot be read, or is no summary of a batch of this viewer sweeping
    these settings."""
    path = os.path.join(given, SUMMARY_NAME)
    try:
        # Never through a link, nor a pipe that would wait: a batch writes
        # a regular file there.
        fd = os.open(os.path.join(outdir, SUMMARY_NAME), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        return Earlier()
    except OSError as failure:
        raise EarlierBatch(f"batch: cannot resume from {path}: {failure.strerror}") from None
    with open(fd, newline="", encoding="utf-8", errors="surrogateescape") as summary:
        if not stat.S_ISREG(os.fstat(summary.fileno()).st_mode):
            raise EarlierBatch(f"batch: cannot resume from {path}: it is not a regular file")
        reader = csv.DictReader(summary)
        columns = COLUMNS + totals(viewer) + swept
        try:
            if reader.fieldnames != columns:
                raise EarlierBatch(f"batch: cannot resume from {path}: its columns are not this batch's "
                                   f"({','.join(columns)}); --force writes over it")
            rows = list(reader)
        except csv.Error as failure:
            raise EarlierBatch(f"batch: cannot resume from {path}: {failure}") from None
    earlier = Earlier()
    for row in rows:
        if row["status"] == "ok":
            name, within = _placed(row, bool(swept))
            row["folder"] = os.path.join(outdir, name, within) if within else os.path.join(outdir, name)
            names = earlier.names.setdefault(row["video"], [])
            if name not in names:
                names.append(name)
        earlier.rows.append(row)
    return earlier


def _placed(row: dict, swept: bool) -> Tuple[str, Optional[str]]:
    """The folder of an ok row under OUTDIR: the video's, and with a sweep
    the combination's within it."""
    folder = os.path.normpath(row["folder"])
    if swept:
        return os.path.basename(os.path.dirname(folder)), os.path.basename(folder)
    return os.path.basename(folder), None


def _key(video: str, swept: Dict[str, str], names: List[str]) -> tuple:
    return (video, *(swept[name] for name in names))


class Matched:
    """Which earlier row each export of this run takes the place of: the ok
    row of its video, folder and combination, else a failed row of its
    video and combination; the rows none takes are kept after this run's."""

    def __init__(self, earlier: Earlier, swept: List[str]):
        self._rows = earlier.rows
        self._swept = swept
        self._ok: Dict[tuple, List[int]] = {}
        self._failed: Dict[tuple, List[int]] = {}
        for n, row in enumerate(self._rows):
            key = _key(row["video"], row, swept)
            if row["status"] == "ok":
                self._ok.setdefault((key, _placed(row, bool(swept))[0]), []).append(n)
            else:
                self._failed.setdefault(key, []).append(n)
        self._taken = set()

    def take(self, video: str, name: str, combination: Combination) -> Optional[dict]:
        """The earlier row of the export of video into the folder name, with
        combination; None where there is none."""
        key = _key(video, combination.swept, self._swept)
        for rows in (self._ok.get((key, name)), self._failed.get(key)):
            if rows:
                self._taken.add(rows[0])
                return self._rows[rows.pop(0)]
        return None

    def left(self) -> List[dict]:
        """The earlier rows no export of this run took, in their order."""
        return [row for n, row in enumerate(self._rows) if n not in self._taken]


@functools.lru_cache(maxsize=None)
def _steps_table(viewer: str) -> Tuple[str, str]:
    """The viewer's table of a row a step, and its column of the step's
    number."""
    facts = _native.viewers()[viewer]
    (table,) = [t for t in facts["tables"] if t["file"] == facts["steps_table"]]
    return table["file"], table["columns"][0]


def is_whole(row: dict, viewer: str, combination: Combination, args) -> bool:
    """Whether an earlier row is of an export this run would have made: ok,
    its folder holding every file of its steps (from --from, no more than
    --steps) and the settings.json of this combination."""
    if row["status"] != "ok":
        return False
    table, step_column = _steps_table(viewer)
    try:
        folder, steps = row["folder"], int(row["steps"])
        if args.steps is not None and steps > args.steps:
            return False
        there = set(os.listdir(folder))
        with open(os.path.join(folder, _native.settings_file), encoding="utf-8") as settings:
            if settings.read() != _native.export_settings_text(viewer, combination.settings):
                return False
        with open(os.path.join(folder, table), newline="", encoding="utf-8") as written:
            numbered = [int(step[step_column]) for step in csv.DictReader(written)]
    except (OSError, KeyError, ValueError):
        return False
    if numbered != list(range(args.start, args.start + steps)):
        return False
    return set(_native.export_files(viewer, args.start, steps, not args.tables_only, args.video, args.measures)) <= there


def earlier_rows(args, names: List[str], combinations: List[Combination], matched: Matched) -> Dict[int, dict]:
    """The earlier row of each export of this run that has one, taken from
    matched, by index (video by video, combination by combination)."""
    rows = {}
    for n, (video, name) in enumerate(zip((os.path.abspath(v) for v in args.videos), names)):
        for c, combination in enumerate(combinations):
            row = matched.take(video, name, combination)
            if row is not None:
                rows[n * len(combinations) + c] = row
    return rows


def done_before(args, earlier: Dict[int, dict], combinations: List[Combination]) -> Dict[int, dict]:
    """Of the earlier rows of this run's exports, by index, those of the
    exports done whole, which are kept as they were."""
    return {index: row for index, row in earlier.items()
            if is_whole(row, args.viewer, combinations[index % len(combinations)], args)}
