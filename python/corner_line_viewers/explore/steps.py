"""The explorer's steps: one work thread over the package's Video object,
where only the latest request is worked, the pictures of each result
encoded as PNG (the export's pixels, a window in strips the browser decodes
side by side) or, for a preview while a slider moves, its windows as small
JPEGs, and a small cache of the last few results' pictures, named by the
digest of what each is made from: the answer goes out once they are named,
and each is encoded meanwhile, once, however many results hold it."""

import collections
import concurrent.futures
import contextlib
import hashlib
import math
import threading

import numpy as np

from .. import _native
from .sliders import step_spans

# Results whose pictures stay served: the page shows two at once (A and B
# compared) and may still be loading the one before.
RECENT_RESULTS = 6
# Pictures of a step encoded at once (the encoder releases the GIL).
ENCODE_THREADS = 4
# Bytes of the digest a picture is named by (32 hex digits in its name): 128
# bits of the SHA-256 digest (the processors' own instructions make it the
# quickest here) of what it is made from, so that two different pictures never
# share an address.
DIGEST_BYTES = 16
# The picture of a line viewer's step that is no window's: its vote table.
VOTES_PICTURE = "votes"
# A preview's windows are scaled down by a whole factor to at most this many
# rows (the frame at 960 x 540 as it is, 1080p by half, 4K by a quarter): what
# a slider's move needs to be seen, a tenth of the bytes or less.
PREVIEW_ROWS = 540
# A window's exact picture travels in strips of rows, each a PNG of about
# this many pixels (at most MOST_STRIPS of them): the browser decodes them
# side by side, a 1080p frame in some 8 ms where its one PNG takes 17 ms.
STRIP_PIXELS = 1 << 18
MOST_STRIPS = 16
# How each kind of picture travels: its type, and the end of its address.
PNG = ("image/png", "png")
JPEG = ("image/jpeg", "jpg")


def picture_digest(kind, encode, pixels, *arguments):
    """The name a picture is served under: that of what it is made from (the
    kind, the encoder and its arguments, the pixels' shape, type and bytes),
    which make the same bytes each time, so the browser keeps what it already
    holds (a frame unchanged by a setting of the detection is neither sent
    nor decoded again), and the server encodes it once."""
    digest = hashlib.sha256(repr((kind, encode.__name__, pixels.shape, pixels.dtype.str, arguments)).encode())
    digest.update(memoryview(np.ascontiguousarray(pixels)).cast("B"))
    return digest.hexdigest()[:2 * DIGEST_BYTES]


class Overtaken(Exception):
    """A request given up because a newer one came before its work began."""


class PastTheEnd(Exception):
    """A step past the end of the video's run: its number."""


def _rows(array):
    """A structured array as plain lists, one per row, for JSON."""
    return [list(row) for row in array.tolist()]


def step_figures(viewer, step):
    """A step's frames and its counts, as its line of steps.csv gives them
    after its number: ([frame, ...], {column: count, ...})."""
    if _finds_lines(viewer):
        return [step.frame], {"edge_pixels": step.edge_pixels, "lines": len(step.lines)}
    return list(step.frames), {"corners1": len(step.corners1), "corners2": len(step.corners2),
                               "matches": len(step.matches)}


def measure_values(measures):
    """A step's measures (step.measures) as JSON takes them: each a number,
    None where empty (NaN)."""
    return {name: None if math.isnan(value) else value for name, value in measures.items()}


def step_answer(viewer, step):
    """A step's findings as JSON values, without its pictures."""
    frames, counts = step_figures(viewer, step)
    # Every window is the frame's height, and at least its width (the pair
    # side by side is two).
    size = [min(image.shape[1] for image in step.windows.values()), next(iter(step.windows.values())).shape[0]]
    answer = {"step": step.step, "frames": frames, "counts": counts, "frame_size": size}
    answer["measures"] = measure_values(step.measures)
    if not _finds_lines(viewer):
        return {**answer, "corners1": step.corners1.tolist(), "corners2": step.corners2.tolist(),
                "matches": _rows(step.matches), "spans": step_spans(viewer, size)}
    lines = [[int(row["distance"]), int(row["angle"]), int(row["votes"])] for row in step.lines]
    # The vote picture's colour scale ends at the table's most votes.
    most = int(step.votes.max()) if step.votes.size else 0
    return {**answer, "lines": lines, "most": most, "spans": step_spans(viewer, size, most)}


def _finds_lines(viewer):
    return _native.viewers()[viewer]["finds"] == "lines"


class Piece:
    """A piece of a picture as it travels: its kind (PNG or JPEG), how it is
    encoded (encode(pixels, *arguments), which releases the GIL) and its
    digest, worked on one of the encoding threads (hashlib releases the GIL
    too)."""

    def __init__(self, kind, encode, pixels, *arguments):
        self.kind, self.encode, self.pixels, self.arguments = kind, encode, pixels, arguments
        self.digest = None

    def named(self):
        self.digest = picture_digest(self.kind, self.encode, self.pixels, *self.arguments)
        return self

    def encoded(self):
        return self.encode(self.pixels, *self.arguments)


def preview_width(image):
    """The width of a window's preview: scaled down by the least whole factor
    that brings it within PREVIEW_ROWS rows."""
    factor = -(-image.shape[0] // PREVIEW_ROWS)
    return max(1, image.shape[1] // factor)


def strip_rows(image):
    """The rows of each strip a window's picture is sent in (the last one
    may have fewer)."""
    rows, columns = image.shape[:2]
    strips = min(MOST_STRIPS, -(-rows * columns // STRIP_PIXELS))
    return -(-rows // strips)


def step_pictures(viewer, step, settings, pool, preview=False):
    """Every picture the export writes for the step, by name, as the pieces
    it travels in (Piece), top to bottom, named: a window's PNG strips, the
    export's pixels; with preview, a window as one small JPEG instead; the
    vote table as one PNG (its colours are scaled to the whole table's most
    votes, and its PNG is quick to decode)."""
    def window(image):
        if preview:
            return [Piece(JPEG, _native.preview_jpeg, image, preview_width(image))]
        rows = strip_rows(image)
        return [Piece(PNG, _native.window_png, image[top:top + rows]) for top in range(0, image.shape[0], rows)]
    pictures = {name: window(image) for name, image in step.windows.items()}
    # The pictures past the windows: the line viewer's vote table.
    if VOTES_PICTURE in _native.viewers()[viewer]["pictures"]:
        threshold = settings.get("vote_threshold", _native.vote_threshold)
        pictures["votes"] = [Piece(PNG, _native.votes_png, step.votes, threshold)]
    named = {name: [pool.submit(piece.named) for piece in pieces] for name, pieces in pictures.items()}
    return {name: [job.result() for job in jobs] for name, jobs in named.items()}


def window_sizes(step):
    """[width, height] of each window's picture at its full size, by name:
    what its preview is drawn at."""
    return {name: [image.shape[1], image.shape[0]] for name, image in step.windows.items()}


class PictureCache:
    """The pictures of the last RECENT_RESULTS results, by their digest: a
    picture stays while any of those results holds it, its bytes encoded
    once, on the encoding threads, from when it is first put."""

    def __init__(self):
        self._lock = threading.Lock()
        self._results = collections.deque()  # the digests of each recent result
        self._held = {}  # digest -> [(a future of its bytes, its kind), how many recent results hold it]

    def put(self, pictures, pool):
        """Keeps one result's pictures, given by name as lists of named
        pieces, each encoded on pool unless one of that digest is held;
        returns each picture's digests by name."""
        digests = {name: [piece.digest for piece in pieces] for name, pieces in pictures.items()}
        with self._lock:
            for pieces in pictures.values():
                for piece in pieces:
                    if piece.digest not in self._held:
                        self._held[piece.digest] = [(pool.submit(piece.encoded), piece.kind), 0]
                    self._held[piece.digest][1] += 1
            self._results.append([digest for named in digests.values() for digest in named])
            while len(self._results) > RECENT_RESULTS:
                for digest in self._results.popleft():
                    entry = self._held[digest]
                    entry[1] -= 1
                    if entry[1] == 0:
                        del self._held[digest]
        return digests

    def get(self, digest):
        """(A concurrent future of the bytes, their kind: PNG or JPEG), or
        None where no recent result holds them."""
        with self._lock:
            entry = self._held.get(digest)
            return entry[0] if entry is not None else None


class StepWorker:
    """Works the steps asked for on one thread. A single slot holds the
    request waiting for it: a newer request takes the slot, and the one it
    replaces is answered Overtaken at once. The video object keeps its last
    few decoded frames only, so memory stays bounded however long the video."""

    def __init__(self, viewer, video, cache, first=None, check=None):
        """first: a StepsFirst (plots.py) held while a step is worked;
        check: called before and after each step, raising where the video
        is no longer the one opened (video_file.py), or None."""
        self._viewer = viewer
        self._check = check or (lambda: None)
        self._first = first
        self._video = video
        self._cache = cache
        self._pool = concurrent.futures.ThreadPoolExecutor(ENCODE_THREADS, thread_name_prefix="explore-png")
        self._ready = threading.Condition()
        self._pending = None  # (step, settings, future) waiting for the thread
        self._stopping = False
        self._thread = threading.Thread(target=self._run, name="explore-steps", daemon=True)
        self._thread.start()

    def submit(self, step, settings, preview=False):
        """Asks for the step numbered step, at these settings, its windows as
        previews where preview: returns a concurrent future of the answer (a
        dict), or of Overtaken, PastTheEnd, VideoChanged or
        ValueError/TypeError for a bad setting."""
        future = concurrent.futures.Future()
        with self._ready:
            if self._stopping:
                future.set_exception(Overtaken())
                return future
            replaced, self._pending = self._pending, (step, settings, preview, future)
            self._ready.notify()
        if replaced is not None:
            replaced[-1].set_exception(Overtaken())
        return future

    def forget(self, future):
        """Drops a request whose client went away, where it still waits."""
        with self._ready:
            if self._pending is None or self._pending[-1] is not future:
                return
            self._pending = None
        future.set_exception(Overtaken())

    def stop(self, wait_seconds):
        """Ends the thread after the step it works; True where it ended in time."""
        with self._ready:
            self._stopping = True
            pending, self._pending = self._pending, None
            self._ready.notify()
        if pending is not None:
            pending[-1].set_exception(Overtaken())
        self._thread.join(wait_seconds)
        self._pool.shutdown(wait=False)
        return not self._thread.is_alive()

    def _run(self):
        while True:
            with self._ready:
                while self._pending is None and not self._stopping:
                    self._ready.wait()
                if self._stopping:
                    return
                (step, settings, preview, future), self._pending = self._pending, None
            if not future.set_running_or_notify_cancel():
                continue
            try:
                with self._first.working() if self._first is not None else contextlib.nullcontext():
                    answer = self._work(step, settings, preview)
                future.set_result(answer)
            except BaseException as error:  # handed to the request that asked
                future.set_exception(error)

    def _work(self, k, settings, preview):
        work = getattr(self._video, f"{self._viewer}_step")
        self._check()
        try:
            step = work(k, **settings)
        except IndexError:
            raise PastTheEnd(k) from None
        # Checked again: a step worked from another file that took the video's
        # name meanwhile gets no answer.
        self._check()
        pictures = step_pictures(self._viewer, step, settings, self._pool, preview)
        self._cache.put(pictures, self._pool)
        answer = step_answer(self._viewer, step)
        answer["pictures"] = {name: [f"/api/picture/{piece.digest}/{name}.{piece.kind[1]}" for piece in pieces]
                              for name, pieces in pictures.items()}
        answer["sizes"] = window_sizes(step)
        answer["preview"] = preview
        return answer
