"""The export button: viewer-export's run of the whole video at the page's
settings (the package's export run), into a new folder under the --out
folder, one export at a time (the others wait their turn, in order), each
within the explorer's share of the machine's memory; their progress; a stop
that ends them as a signal ends viewer-export; and the one way the browser
reaches the files they wrote."""

import collections
import os
import threading

from .. import _native
from .access import new_secret
from .video_file import VideoChanged

# A new export's folder: VIEWER-VIDEO-N under --out, N a number this run has
# not given before and no folder there has.
FOLDER_NAME = "{viewer}-{video}-{number}"
# The share of what the explorer's process may use that its export may use: the
# rest is for the steps asked for, the plots' pass and the pictures kept.
EXPORT_SHARE = 0.5
NOT_BEGUN = "the explorer stopped before its turn came"


def _folder_identity(path):
    status = os.stat(path)
    return status.st_dev, status.st_ino


class _Export:
    """One export asked for: waiting its turn, running, or ended."""

    def __init__(self, capability, settings, total):
        self.capability, self.settings, self.total = capability, settings, total
        self.state = "queued"  # then "running", and "done", "failed" or "stopped"
        self.error = ""
        self.done = 0  # steps written
        self.folder = None  # made when its turn comes
        self.identity = None  # of the folder made, so that no other folder of its name is served
        self.stop = _native.ExportStop()

    def answer(self, place):
        """Its progress as /api/export/<id> gives it; place: its place among
        the exports waiting (1: next), or None where it is not waiting."""
        answer = {"id": self.capability, "state": self.state, "done": self.done, "total": self.total,
                  "error": self.error, "folder": self.folder, "page": f"/exports/{self.capability}/index.html"}
        if place is not None:
            answer["place"] = place
        return answer


class Exports:
    """The exports this server was asked for, by their capability: a random
    name, never reused, that is the id the page asks progress of and the
    address of the export's files."""

    def __init__(self, viewer, video, out, total, video_file=None):
        """video_file: the VideoFile checked before an export starts and at
        each of its steps, or None."""
        self._viewer, self._video, self._out, self._total = viewer, video, out, total
        self._check = video_file.check if video_file is not None else lambda: None
        self._memory = max(1, int(_native.process_memory() * EXPORT_SHARE))
        self._ready = threading.Condition()
        self._exports = {}
        self._waiting = collections.deque()
        self._running = None
        self._stopping = False
        self._next_number = 1
        self._thread = threading.Thread(target=self._take_turns, name="explore-exports", daemon=True)
        self._thread.start()

    def start(self, settings):
        """Asks for an export at these (checked) settings; returns its
        progress (see progress). VideoChanged where the video is no longer
        the one opened: no export is asked for, no folder made."""
        self._check()
        run = _Export(new_secret(), settings, self._total)
        with self._ready:
            self._exports[run.capability] = run
            if self._stopping:
                run.state, run.error = "stopped", "the explorer is stopping"
            elif self._running is None:  # its turn at once
                self._running, run.state = run, "running"
            else:
                self._waiting.append(run)
            self._ready.notify_all()
        return self.progress(run.capability)

    def progress(self, capability):
        """{"id", "state", "done", "total", "error", "folder", "page"} and,
        while it waits, "place"; None for an unknown id."""
        with self._ready:
            run = self._exports.get(capability)
            if run is None:
                return None
            place = self._waiting.index(run) + 1 if run.state == "queued" else None
            return run.answer(place)

    def file(self, capability, path):
        """The real path of the file at path (as the URL gives it, '/'
        separated) inside that export's folder, or None: an unknown
        capability, a folder gone or another in its place, a name that
        leaves the folder (.., absolute, a link out), or anything but a
        regular file."""
        with self._ready:
            run = self._exports.get(capability)
        if run is None or run.folder is None or not path or "\0" in path:
            return None
        parts = path.split("/")
        if any(part in ("", ".", "..") for part in parts):
            return None
        try:
            if _folder_identity(run.folder) != run.identity:
                return None
        except OSError:
            return None
        root = os.path.realpath(run.folder)
        resolved = os.path.realpath(os.path.join(root, *parts))
        if os.path.commonpath([root, resolved]) != root or not os.path.isfile(resolved):
            return None
        return resolved

    def stop(self, signal_number):
        """Ends every export: the one running at its next step, as that
        signal ends viewer-export (the steps written kept, with their page
        and tables), those waiting before they begin. See wait()."""
        with self._ready:
            self._stopping = True
            for waiting in self._waiting:
                waiting.state, waiting.error = "stopped", NOT_BEGUN
            self._waiting.clear()
            if self._running is not None:
                self._running.stop.ask(signal_number)
            self._ready.notify_all()

    def wait(self):
        """Once stopped, waits for the export running to end; returns the
        lines of the exports stopped part-way."""
        self._thread.join()
        with self._ready:
            return [run.error for run in self._exports.values() if run.state == "stopped" and run.folder]

    def _take_turns(self):
        """The exports' one thread: each export whose turn it is, in turn."""
        while True:
            with self._ready:
                while self._running is None and not self._stopping:
                    self._ready.wait()
                run = self._running
                if self._stopping:
                    if run is not None:
                        run.state, run.error, self._running = "stopped", NOT_BEGUN, None
                    return
            self._run(run)
            with self._ready:
                self._running = self._waiting.popleft() if self._waiting and not self._stopping else None
                if self._running is not None:
                    self._running.state = "running"

    def _run(self, run):
        try:
            self._check()
            run.folder = self._new_folder()
            run.identity = _folder_identity(run.folder)
        except VideoChanged as error:
            run.state, run.error = "failed", str(error)
            return
        except OSError as error:
            run.state, run.error = "failed", f"cannot make a folder in {self._out}: {error.strerror}"
            return

        def progress(steps):
            run.done = steps
            self._check()  # raised, it stops the export at its next step

        try:
            summary = _native.export(self._viewer, self._video, run.folder, None, False, False, False, run.settings,
                                     progress, self._memory, run.stop)
        except Exception as error:  # reported to the page; the server goes on
            run.state, run.error = "failed", f"{error}: the export stopped with {run.done} steps written"
            return
        run.done, run.error = summary["steps"], summary["error"]
        run.state = "done" if summary["status"] == 0 else "stopped" if summary["status"] > 128 else "failed"

    def _new_folder(self):
        """Makes the next folder under --out: a number not given before in
        this run (so that no export's address ever names another's files)
        and free there; os.mkdir fails where it exists, so two exports never
        share one."""
        stem = os.path.splitext(os.path.basename(self._video))[0] or "video"
        while True:
            number, self._next_number = self._next_number, self._next_number + 1
            folder = os.path.join(self._out, FOLDER_NAME.format(viewer=self._viewer, video=stem, number=number))
            try:
                os.mkdir(folder)
                return folder
            except FileExistsError:
                continue
