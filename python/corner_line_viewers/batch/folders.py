"""The folders of a batch under OUTDIR: the folder each video's exports go
to, the folder a sweep makes for a video, and a finished export moved from
the run's hidden work folder into place."""

import errno
import os
import shutil
from typing import Dict, Iterable, List, Optional

from .summary import BATCH_FILES

# The folder this run works in: its name is made by mkdtemp, and this run
# removes that folder only, never one it did not make.
WORK_PREFIX = ".batch-"


def folder_names(videos: List[str], reserved: Iterable[str] = (),
                 kept: Optional[Dict[str, List[str]]] = None) -> List[str]:
    """The folder of each video under OUTDIR: its stem, made unique in order
    (clip, clip-2, clip-3, ...), never one of reserved nor the name of the
    batch's own files. kept: the folders an earlier batch gave videos (by
    the video's absolute path, one each time it was given), which they keep
    and no other video takes."""
    kept = {video: list(names) for video, names in (kept or {}).items()}
    used = {".", "..", *BATCH_FILES, *reserved, *(name for names in kept.values() for name in names)}
    names = []
    for video in videos:
        if kept.get(os.path.abspath(video)):
            names.append(kept[os.path.abspath(video)].pop(0))
            continue
        stem = os.path.splitext(os.path.basename(os.path.normpath(video)))[0] or "video"
        name, count = stem, 1
        while name in used:
            count += 1
            name = f"{stem}-{count}"
        used.add(name)
        names.append(name)
    return names


def video_folder(outdir: str, name: str, made: List[str]) -> str:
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


def put_in_place(hidden: str, final: str, inputs: List[str]) -> str:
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


def remove_made(made: List[str], video_folders: List[str]) -> None:
    """The hidden folders this run made, whatever is in them, and the
    videos' folders a sweep made where they stayed empty: a video none of
    whose exports came leaves no folder, as without a sweep."""
    for folder in made:
        shutil.rmtree(folder, ignore_errors=True)
    for folder in video_folders:
        try:
            os.rmdir(folder)
        except OSError:
            pass
