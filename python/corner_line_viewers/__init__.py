"""The corner and line viewers' work, from Python.

The corner viewer (pelmar) walks a video in groups of four frames, finds and
marks the corners of each pair, matches them by 3 x 3 patch sums and shows a
Harris threshold map and the pair side by side. The line viewer (sudrik)
counts the Canny edges of every frame into a Hough vote table of 135 angles
by 800 distances and paints every line with more than 100 votes (the
settings angles and distances make the table another shape).

Here the same pipelines, the viewers' own code, give each step as numpy
arrays:

    import corner_line_viewers as clv

    for step in clv.sudrik_steps("clip.mp4"):
        print(step.frame, step.edge_pixels, len(step.lines))

    for step in clv.pelmar_steps("clip.mp4", steps=10):
        left, right = step.frames
        print(left, right, len(step.corners1), len(step.matches))

Images are numpy arrays as cv2 gives them: (H, W) or (H, W, 3) uint8 with
the channels in blue-green-red order. Every array handed out is the caller's
own and stays valid after the iterator moves on. The iterators work the next
step on a thread of their own, with the GIL released, while the caller looks
at the current one; leaving the loop or dropping the iterator stops that
thread; Ctrl-C reaches Python within a step. One iterator may be shared by
threads: their calls take turns, each step going to one of them, and a
close() from any thread ends the loops of the others once the step being
copied out is done.

Paths are taken as open() takes them: str, bytes (the file system's own
bytes, so names that are not UTF-8 open too) or os.PathLike; a path with a
NUL in it is ValueError, anything else TypeError.

Every value the viewers fix is a setting here, a keyword argument of
pelmar_steps, sudrik_steps and export, named as viewer-export's --set names
it (pelmar_settings() and sudrik_settings() give them with their defaults):

    for step in clv.sudrik_steps("clip.mp4", canny_high=150, angles=180):
        print(step.votes.shape, len(step.lines))

With no setting given, every array is exactly what the viewer shows. A value
out of its setting's range raises ValueError naming the setting and its
range; an unknown name, or a value of the wrong type (a str, a bool for a
number, a number for a flag, a float that is not whole for a whole number),
TypeError. Numbers are taken as int or float (numpy's too) where the value
is whole.

Every step has its measures, step.measures: how far what the detector found
is of the scene (corners carried by the optical flow, lines kept from the
step before, their edges), a float by name, NaN where a measure is empty;
PelmarStep's and SudrikStep's help lists them with their definitions, and
export(..., measures=True) writes them as measures.csv.

Every step also says what it was worked with, step.settings: every setting's
value by name, the defaults included.

A step's repr is one line: its number, frames, counts and the shapes of its
arrays. In a notebook a step shows itself: its windows, small, its counts and
the settings changed from the defaults (every setting on demand), and a line
step its vote map too.

A Video (open()) says how many steps each viewer has in it, video.steps("sudrik"),
from its frames as its packets number them.

Errors name the function called ("sudrik_steps: cannot read clip.mp4"), and
an argument by its keyword; export() raises ExportError (an OSError) where
the export fails.

The batch runs of many videos on Dask are in corner_line_viewers.batch.
"""

import base64
import html
import os
import textwrap
from dataclasses import dataclass
from typing import Callable, Dict, Optional, Tuple

import numpy as np

from . import _native

__version__ = _native.__version__
__all__ = [
    "PelmarStep",
    "SudrikStep",
    "pelmar_steps",
    "sudrik_steps",
    "Video",
    "open",
    "pelmar_settings",
    "sudrik_settings",
    "hough_votes",
    "paint_lines",
    "export",
    "ExportError",
    "set_threads",
]

#: A cell of the vote table is painted when it holds more votes than this.
VOTE_THRESHOLD = _native.vote_threshold
#: The Harris map is 0 where the response exceeds this, 255 elsewhere.
HARRIS_THRESHOLD = _native.harris_threshold
#: The vote table's shape with the default settings: angles 0 to 134 degrees,
#: distances 0 to 799 pixels (the settings angles and distances change it).
VOTE_TABLE_SHAPE = (_native.hough_angles, _native.hough_distances)
#: The most threads set_threads takes.
MOST_THREADS = _native.most_threads

# Each viewer's settings as its pipeline's table states them: name, kind,
# default, range and help, in the order the help texts list them.
_SETTINGS = {viewer: tuple(_native.settings_table(viewer)) for viewer in _native.viewers()}
# Each viewer's measures as its home states them: name, kind and definition.
_MEASURES = {viewer: tuple(facts["measures"]) for viewer, facts in _native.viewers().items()}

# A step's windows are shown in a notebook at most this wide, in pixels.
_THUMBNAIL_WIDTH = 320


def pelmar_settings() -> Dict[str, object]:
    """The corner viewer's settings with their defaults, the viewer's own
    values, as a new dict: name to value, in the order of its table."""
    return {row["name"]: row["default"] for row in _SETTINGS["pelmar"]}


def sudrik_settings() -> Dict[str, object]:
    """The line viewer's settings with their defaults, the viewer's own
    values, as a new dict: name to value, in the order of its table."""
    return {row["name"]: row["default"] for row in _SETTINGS["sudrik"]}


def _viewer_function(viewer: str, what: str):
    """The package's function of that viewer (pelmar_steps, sudrik_settings,
    ...), each named by the viewer's name; ValueError, in the module's
    words, for a name that is no viewer's."""
    _native.picture_names(viewer)  # refuses a name that is no viewer's
    return globals()[f"{viewer}_{what}"]


def _settings_doc(viewer):
    """The settings' part of a docstring, from the table, indented as a
    docstring's body is."""
    finds = _native.viewers()[viewer]["finds"]  # "corners": the corner viewer
    lines = ["", f"    The {finds[:-1]} viewer's settings (keyword arguments; the defaults are the viewer's):", ""]
    for row in _SETTINGS[viewer]:
        allowed = "True or False" if row["kind"] == "flag" else row["range"]
        lines.append(f"    {row['name']} = {row['default']!r}")
        lines += textwrap.wrap(f"{row['help']}; {allowed}.", 72, initial_indent=" " * 8, subsequent_indent=" " * 8)
    return "\n".join(lines) + "\n"


def _measures_doc(viewer):
    """The measures' part of a step's docstring, from the viewer's home."""
    lines = ["", "    Its measures, in measures (and in viewer-export --measures' measures.csv), in this order:", ""]
    for row in _MEASURES[viewer]:
        lines.append(f"    {row['name']} ({row['kind']})")
        lines += textwrap.wrap(row["definition"] + ".", 72, initial_indent=" " * 8, subsequent_indent=" " * 8)
    return "\n".join(lines) + "\n"


def _thumbnail(label, png):
    """A small PNG as a notebook shows it, inline, with its name below."""
    data = base64.b64encode(png).decode("ascii")
    label = html.escape(label)
    return (f'<figure style="display:inline-block;margin:0 6px 0 0;vertical-align:top">'
            f'<img src="data:image/png;base64,{data}" alt="{label}" title="{label}">'
            f'<figcaption style="font-family:monospace">{label}</figcaption></figure>')


def _settings_html(viewer, settings):
    """A step's settings as a notebook shows them: those changed from the
    defaults on one line, every one in a table opened on demand."""
    rows = {row["name"]: row for row in _SETTINGS[viewer]}
    changed = [name for name, value in settings.items() if value != rows[name]["default"]]
    summary = ("settings: the defaults" if not changed else
               "settings: " + ", ".join(f"{html.escape(name)} = {settings[name]!r}" for name in changed))
    cells = "".join(f'<tr><td>{html.escape(name)}</td><td>{html.escape(repr(value))}</td>'
                    f'<td>{html.escape(repr(rows[name]["default"]))}</td></tr>' for name, value in settings.items())
    return (f'<details><summary style="font-family:monospace">{summary}</summary>'
            f'<table><tr><th>setting</th><th>value</th><th>default</th></tr>{cells}</table></details>')


def _step_html(viewer, title, counts, windows, settings, votes=None):
    """A step as a notebook shows it: its counts on one line, its settings,
    then each window as a small PNG of its own, inline, and the vote map
    (the export's picture of the vote table) where there is one."""
    figures = [_thumbnail(name, _native.thumbnail_png(picture, _THUMBNAIL_WIDTH)) for name, picture in windows.items()]
    if votes is not None:
        figures.append(_thumbnail("votes", _native.votes_png(votes, settings["vote_threshold"], _THUMBNAIL_WIDTH)))
    facts = ", ".join(f"{html.escape(name)} {value}" for name, value in counts)
    return (f"<div><div><b>{html.escape(title)}</b>: {facts}</div>{_settings_html(viewer, settings)}"
            f"{''.join(figures)}</div>")


def _shape(array) -> str:
    """An array as a step's repr names it: its dtype and shape, not its values."""
    return f"{array.dtype} {tuple(array.shape)}"


def _step_repr(kind, fields, windows):
    """A step's repr, on one line: its fields as given, then each window's shape."""
    shown = ", ".join(f"{name}: {_shape(picture)}" for name, picture in windows.items())
    return f"{kind}({', '.join(fields)}, windows={{{shown}}})"


@dataclass
class PelmarStep:
    """One step of the corner viewer: a pair of frames, as its windows show it.

    step: the step's number, from 1.
    frames: the pair's two frame numbers, counted from 1 (the sizing frame
        being frame 1), as in viewer-export's tables.
    windows: what each window shows: "videoH" float32 (H, W) of 0 and 255,
        the Harris map; "video1" uint8 (H, W), the first frame's gray image
        with its corners in white; "video4" uint8 (H, 2W, 3), both frames
        side by side with the corner marks and the match circles.
    corners1, corners2: float32 (N, 2), x and y of each corner as found, in
        the detector's order (strongest first).
    matches: a structured array with the fields and rows of matches.csv:
        step, corner1, corner2 (indices into corners1 and corners2), x1, y1,
        x2, y2, sum1, sum2 (the patch sums), colour (the palette entry).
    measures: the pair's measures (below), a dict of name to float in their
        order, NaN where a measure is empty; a count is a whole float. They
        are worked at every step, the flow's cost a small part of a pair's.
    settings: the settings the step was worked with, every one by name in
        the order of pelmar_settings(), the defaults included.

    Its repr is one line: step, frames, the corners' and matches' counts and
    shapes, each window's shape. In a notebook it shows its three windows,
    small, its counts and the settings changed from the defaults, every
    setting in a table opened on demand.
    """

    step: int
    frames: Tuple[int, int]
    windows: Dict[str, np.ndarray]
    corners1: np.ndarray
    corners2: np.ndarray
    matches: np.ndarray
    measures: Dict[str, float]
    settings: Dict[str, object]

    def _repr_html_(self):
        counts = [("frames", f"{self.frames[0]} and {self.frames[1]}"),
                  ("corners", f"{len(self.corners1)} and {len(self.corners2)}"), ("matches", len(self.matches))]
        return _step_html("pelmar", f"pelmar step {self.step}", counts, self.windows, self.settings)

    def __repr__(self):
        fields = [f"step={self.step}", f"frames={tuple(self.frames)}", f"corners1={_shape(self.corners1)}",
                  f"corners2={_shape(self.corners2)}", f"matches={len(self.matches)}"]
        return _step_repr("PelmarStep", fields, self.windows)


@dataclass
class SudrikStep:
    """One step of the line viewer: a frame, as its windows show it.

    step: the step's number, from 1; frame: the frame's number, from 1.
    windows: "video" uint8 (H, W, 3), the frame with its lines painted;
        "video1" uint8 (H, W), its Canny edges.
    votes: int32 (angles, distances), the vote table: angle (degrees) down,
        distance (pixels) across; (135, 800) with the default settings.
    lines: a structured array (angle, distance, votes) of every cell above
        vote_threshold votes (100 by default), in the order the viewer paints
        them.
    edge_pixels: the number of edge pixels.
    measures: the frame's measures (below), a dict of name to float in their
        order, NaN where a measure is empty; a count is a whole float. stable
        is the whole run's at every step, however the step is reached: a run
        that starts later, or a step reached directly, works the step
        before's lines too.
    settings: the settings the step was worked with, every one by name in
        the order of sudrik_settings(), the defaults included.

    Its repr is one line: step, frame, edge pixels, the lines' count, the
    vote table's and each window's shape. In a notebook it shows its two
    windows and its vote map (as viewer-export's votes picture), small, its
    counts and the settings changed from the defaults, every setting in a
    table opened on demand.
    """

    step: int
    frame: int
    windows: Dict[str, np.ndarray]
    votes: np.ndarray
    lines: np.ndarray
    edge_pixels: int
    measures: Dict[str, float]
    settings: Dict[str, object]

    def _repr_html_(self):
        counts = [("frame", self.frame), ("edge pixels", self.edge_pixels), ("lines", len(self.lines))]
        return _step_html("sudrik", f"sudrik step {self.step}", counts, self.windows, self.settings, self.votes)

    def __repr__(self):
        fields = [f"step={self.step}", f"frame={self.frame}", f"edge_pixels={self.edge_pixels}",
                  f"lines={len(self.lines)}", f"votes={_shape(self.votes)}"]
        return _step_repr("SudrikStep", fields, self.windows)


class _Steps:
    """An iterator over a viewer's steps; close() (or leaving a with block)
    stops its worker thread at once. Safe to share between threads."""

    def __init__(self, native, make):
        self._native = native
        self._make = make

    def __iter__(self):
        return self

    def __next__(self):
        return self._make(**self._native.__next__())

    def close(self):
        """Stops working ahead and closes the video; the iterator then ends,
        in every thread. From another thread it waits for a step being
        handed out there."""
        self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False

    def __del__(self):
        native = getattr(self, "_native", None)
        if native is not None:
            native.close()


def pelmar_steps(video: "os.PathLike | str | bytes", steps: Optional[int] = None, start: int = 1,
                 **settings) -> "_Steps":
    """The corner viewer's steps on the video at path video, as PelmarStep,
    worked with the settings given (the others at their defaults; see below).

    steps: the most steps given, a whole number of at least 1; None for all.
    start: the first step, from 1; the steps are numbered as in the whole
    run and are exactly its steps. A later start reaches its pair's frames
    from the key frame before them, but first counts the corners of every
    pair before it (the bound each pair carries is the least count found in
    the pairs before): decoding and detecting up to it, most of what working
    those pairs costs. Use open() to reach many steps of one video.
    Because each frame of a pair keeps at most the least count found in that
    frame of the pairs before, the steps' corner counts fall and never rise
    over a run until a pair finds no corner (which lifts the bound): the
    viewer's rule, not a fault; carry_bound=False counts each pair by itself.
    The video is opened and its first step worked at once: a video that
    cannot be read raises OSError ("pelmar_steps: cannot read PATH", and the
    reason where the path is no regular file). A video too short for one pair (fewer than three
    frames, a still image) gives no step, as viewer-export writes none. A
    video whose frame size changes part-way ends there, with a RuntimeWarning
    that says so. A step whose work fails (out of memory, an error inside
    OpenCV) raises RuntimeError "cannot work step K of PATH: REASON", at
    that step, and the iterator ends (MemoryError where memory runs out
    while the step's arrays are made for Python). A setting out of its range raises
    ValueError, an unknown name or a value of the wrong type TypeError,
    before the video is opened.
    """
    return _Steps(_native.pelmar_steps(video, steps, start, settings), PelmarStep)


def sudrik_steps(video: "os.PathLike | str | bytes", steps: Optional[int] = None, start: int = 1,
                 **settings) -> "_Steps":
    """The line viewer's steps on the video at path video, as SudrikStep,
    worked with the settings given (the others at their defaults; see below).

    steps: the most steps given, a whole number of at least 1; None for all.
    start: the first step, from 1, numbered as in the whole run; its frame is
    decoded from the key frame before it.
    A video that cannot be read raises OSError ("sudrik_steps: cannot read
    PATH", and the reason where the path is no regular file). A step whose work fails raises RuntimeError "cannot work step K of PATH:
    REASON", at that step, and the iterator ends (MemoryError where memory
    runs out while the step's arrays are made for Python). A setting out of its range
    raises ValueError, an unknown name or a value of the wrong type
    TypeError, before the video is opened.
    """
    return _Steps(_native.sudrik_steps(video, steps, start, settings), SudrikStep)


class Video:
    """A video opened once, giving any step of either viewer with any
    settings, exactly the step a whole run with those settings gives there.

    Made by open(). Steps are worked on the calling thread (OpenCV's loops
    over every thread), without holding the GIL; threads may share one
    Video. Its last decoded frames are kept, so the same step again with
    other settings decodes nothing.

    steps(viewer) says how many steps a whole run of each viewer has, and
    the repr says it for both, where the video's packets number its frames.
    """

    def __init__(self, native, path: str = ""):
        self._native = native
        self._path = path

    def sudrik_step(self, step: int, **settings) -> SudrikStep:
        """Step step (from 1) of the line viewer, as SudrikStep: its frame is
        decoded from the key frame before it (nothing, where it was one of
        the last few decoded). settings: the line viewer's settings by name.
        A step past the video's end raises IndexError, saying how many steps
        the whole run has ("step 60 is past the end: the video has 55
        steps"), and why, in "sudrik_step: ..." words, where the video ends
        early."""
        return SudrikStep(**self._native.sudrik_step(step, **settings))

    def pelmar_step(self, step: int, **settings) -> PelmarStep:
        """Step step (from 1) of the corner viewer, as PelmarStep. Each pair
        carries the least corner count found in the pairs before it (so the
        counts fall and never rise over a run until a pair finds no corner,
        which lifts the bound: the viewer's rule, not a fault), so the
        first step at or beyond the furthest reached under a set of detection
        settings (quality_level, min_distance, block_size, use_harris,
        detector_k, max_corners) first counts the corners of every pair
        before it, decoding the video up to it: most of what working those
        pairs costs. The counts are kept, so any earlier step, or a step
        with only other map or matcher settings, costs only its own two
        frames. carry_bound=False needs no count. A step past the video's
        end raises IndexError, saying how many steps the whole run has, as
        sudrik_step does."""
        return PelmarStep(**self._native.pelmar_step(step, **settings))

    def frames(self) -> int:
        """The frames a sequential read of the video gives: from the
        packets' timestamps, read at open(), or, where they cannot number the
        frames, by decoding the whole video once."""
        return self._native.frames()

    def steps(self, viewer: str) -> int:
        """The steps of a whole run of viewer ("pelmar" or "sudrik") over
        the video, by that viewer's rule (pelmar: a step a group of four
        frames, sudrik: a step a frame), from its frames as frames() counts
        them, without decoding the video. Where its packets' timestamps
        cannot number its frames (an AVI without them, a packet marked
        corrupt, ...), raises ValueError saying why; frames() then counts
        them by decoding the whole video, and steps() answers from that count
        from then on. A name that is no viewer's is ValueError too."""
        frames, why = self._native.known_frames()
        if frames is None:
            _native.picture_names(viewer)  # a name that is no viewer's is refused first
            raise ValueError(f"steps(): the steps of {self._path} are not known without decoding it: {why}; "
                             f"frames() counts them by decoding it")
        return _native.steps_in(viewer, frames)

    def frame_size(self) -> Optional[Tuple[int, int]]:
        """(width, height) of the video's frames in pixels, as its first
        frame has them; None for a video of no frame."""
        return self._native.frame_size()

    def __repr__(self):
        try:
            frames, why = self._native.known_frames()
        except ValueError:  # closed
            return f"<Video {self._path!r}: closed>"
        if frames is None:
            return f"<Video {self._path!r}: steps not known without decoding it: {why}>"
        counts = [(frames, "frame")] + [(_native.steps_in(viewer, frames), f"{viewer} step")
                                        for viewer in _native.viewers()]
        return f"<Video {self._path!r}: " + ", ".join(f"{n} {what}{'' if n == 1 else 's'}" for n, what in counts) + ">"

    def _learn_pelmar_counts(self, step: PelmarStep, **settings) -> None:
        """Keeps the corner counts of a step that a whole run with these
        settings gave (from pelmar_steps, in order), so that a later step
        reached here need not count the pairs before it again."""
        self._native.learn_pelmar_counts(step.step, len(step.corners1), len(step.corners2), **settings)

    def _count_pelmar_ahead(self, pairs: int, **settings) -> Tuple[int, bool]:
        """Counts the corner viewer's carried counts under these settings'
        detection through pair `pairs`, as pelmar_step past it would (the
        explorer counts them ahead of its steps); steps already counted for are
        answered meanwhile. Returns (the pairs counted by then, whether the
        whole run ends within them)."""
        return self._native.count_pelmar_ahead(pairs, **settings)

    def close(self) -> None:
        """Closes the video; its steps then raise ValueError."""
        self._native.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
        return False


def open(path: "os.PathLike | str | bytes") -> Video:
    """Opens the video at path for steps reached directly (Video). Its
    packets are read once, without decoding, to number its frames. A video
    that cannot be read raises OSError ("open: cannot read PATH")."""
    return Video(_native.Video(path), os.fsdecode(path))


def hough_votes(edges: np.ndarray, angles: int = _native.hough_angles,
                distances: int = _native.hough_distances) -> np.ndarray:
    """The line viewer's vote table of an edge image.

    edges: a 2-D uint8 array (H, W), any strides, read-only views included,
    every non-zero pixel an edge; or a bool one (as edges > 0 gives), every
    True pixel an edge. angles, distances: the angles and the distances
    counted, the line viewer's settings of those names (1 to 180, 135 by
    default; 1 to 10000, 800 by default). Returns an int32 array (angles,
    distances) of its own: for each angle k from 0 to angles - 1 degrees and
    each distance d from 0 to distances - 1, the number of edge pixels (x, y)
    with |round(x cos k + y sin k)| = d, counted exactly as the viewer counts
    them (a pixel farther away votes for no cell at that angle). Wrong dtypes
    raise TypeError, wrong shapes ValueError; angles and distances are
    checked as the settings are.
    """
    return _native.hough_votes(edges, angles, distances)


def paint_lines(frame: np.ndarray, votes: np.ndarray, vote_threshold: int = _native.vote_threshold) -> np.ndarray:
    """A copy of frame with the line of every cell of votes above
    vote_threshold (the line viewer's setting of that name, 100 by default)
    painted as the line viewer paints it: green at 0 degrees, a magenta
    staircase at 1 to 27, one red pixel per column from 28 degrees on, upside
    down with respect to the edges that voted for it.

    frame: uint8 (H, W, 3) in blue-green-red order; votes: int32 (A, D) of
    1 to 180 rows (angles) and 1 to 10000 columns (distances), as
    hough_votes gives it. Returns uint8 (H, W, 3) of its own.
    """
    return _native.paint_lines(frame, votes, vote_threshold)


class ExportError(OSError):
    """export()'s failure: the video could not be read, a file could not be
    written, the folder holds files and force is not given. Its message is
    the export's line ("export: cannot read clip.mp4"); status is the exit
    status viewer-export gives for it (1); summary is what the run did, the
    dict export() returns on success, its error the same line: the steps,
    frames and totals written before the failure."""

    def __init__(self, message: str, status: int, summary: dict):
        super().__init__(message)
        self.status = status
        self.summary = summary

    def __reduce__(self):
        # Rebuilt from its own arguments where it is pickled (a Dask task's
        # exception is), not from OSError's.
        return type(self), (str(self), self.status, self.summary)


def export(viewer: str, video: "os.PathLike | str | bytes", folder: "os.PathLike | str | bytes",
           steps: Optional[int] = None, videos: bool = False, force: bool = False, tables_only: bool = False,
           progress: Optional[Callable[[int], object]] = None, memory: "int | str | None" = None,
           measures: bool = False, start: int = 1, **settings) -> dict:
    """viewer-export's run in this process: the same files, byte for byte,
    with the viewer's settings given as keyword arguments (see below), as
    viewer-export's --set gives them.

    viewer: "pelmar" or "sudrik"; folder: made where missing, refused where it
    holds files unless force=True. Returns what the run did: status (0), error
    (""), note (a line where the video ended early but well, or ""), steps,
    frames_read, seconds and totals (pelmar: corners, matched_pairs; sudrik:
    edge_pixels, lines). A run that fails raises ExportError, an OSError
    whose status and summary say what the run did, its message the export's
    line; every file it finished is whole. progress: None, or called on the
    calling thread with the steps worked so far, each time that count has
    grown (several steps at once where they finish between two calls).
    Ctrl-C, or an exception raised by progress, stops the run at the next
    step with every finished file whole, and is raised. A setting out of its
    range is ValueError, an unknown name for the viewer or a value of the
    wrong type TypeError, before anything is written.

    start: the first step written, from 1, numbered as in the whole run (file
    names, the tables' step column, the page), as viewer-export's --from
    gives it; a start past the video's last step writes nothing and raises
    ExportError ("export: clip.mp4 has 55 steps; start=100 starts past its
    end"), a folder the run made removed.

    memory: what the run may use, as viewer-export's --memory takes it: bytes
    (an int of at least 1) or a size such as "800M", "1.5G", "2GiB"; None is
    what the process may use (its cgroup's limit, RLIMIT_AS or RLIMIT_DATA,
    else half the machine's memory). Less memory works fewer steps and
    pictures at once, never other files; a budget too small still runs, one
    at a time. Other text is ValueError, another type TypeError.

    measures: also write measures.csv, each step's measures (as a step's
    measures: PelmarStep's and SudrikStep's help), plotted on the page, as
    viewer-export --measures does; without it the files are as before.
    """
    summary = _native.export(viewer, video, folder, steps, videos, force, tables_only, settings, progress, memory,
                             measures=measures, start=start)
    if summary["status"] != 0:
        raise ExportError(summary["error"], summary["status"], summary)
    return summary


def set_threads(threads: int) -> None:
    """How many threads OpenCV's loops (and the export's picture writers) use
    in this process, so that several processes on one machine share it.

    threads: a whole number from 1 to MOST_THREADS, the same on every
    machine; outside that ValueError, not a whole number TypeError.
    """
    _native.set_threads(threads)


# The measures' names, kinds and definitions, as the homes state them; the
# settings' names, defaults, ranges and help, as the tables state them.
PelmarStep.__doc__ += _measures_doc("pelmar")
SudrikStep.__doc__ += _measures_doc("sudrik")
pelmar_steps.__doc__ += _settings_doc("pelmar")
sudrik_steps.__doc__ += _settings_doc("sudrik")
export.__doc__ += _settings_doc("pelmar") + _settings_doc("sudrik")
