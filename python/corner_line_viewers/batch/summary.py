"""The batch's own files in OUTDIR: summary.csv, a row an export, and
index.html, the page of the whole batch; each written whole under a hidden
name in the work folder and renamed into place."""

import csv
import os
from typing import Dict, List, Optional

from .. import _native
from .page import page

SUMMARY_NAME = "summary.csv"
PAGE_NAME = "index.html"
# The batch's own files in OUTDIR, which no video's folder may take: the
# summary, and the page of the whole batch.
BATCH_FILES = (SUMMARY_NAME, PAGE_NAME)
FILE_MODE = 0o644
COLUMNS = ["video", "folder", "status", "error", "steps", "frames_read", "seconds"]


def totals(viewer: str) -> List[str]:
    """The viewer's totals over an export's steps, as its summary names them."""
    return list(_native.viewers()[viewer]["totals"])


def empty_row(viewer: str, video: str, error: str = "", swept: Optional[Dict[str, str]] = None) -> dict:
    """The row of an export that did not finish: failed, with error."""
    row = {"video": video, "folder": "", "status": "failed", "error": error, "steps": 0, "frames_read": 0,
           "seconds": 0.0}
    row.update({total: 0 for total in totals(viewer)})
    row.update(swept or {})
    return row


def write_whole(outdir: str, work: str, name: str, write) -> None:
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


def write_summary(outdir: str, work: str, viewer: str, rows: List[dict], swept: List[str]) -> None:
    """summary.csv: the columns of every batch, then one a setting swept."""

    def write(out):
        writer = csv.DictWriter(out, fieldnames=COLUMNS + totals(viewer) + swept, lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)

    write_whole(outdir, work, SUMMARY_NAME, write)


def write_page(outdir: str, work: str, args, groups: List[tuple], swept: List[str]) -> None:
    """index.html, comparing the combinations of each video."""
    text = page(outdir, args.viewer, groups, swept, args.set, totals(args.viewer))
    write_whole(outdir, work, PAGE_NAME, lambda out: out.write(text))
